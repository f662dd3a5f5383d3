#include "tools/batch/system.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "core/utf16.h"
#include "tools/batch/batch_run.h"

namespace qln::batch {

std::vector<std::string> commandLineArguments(int, char**)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8FromUtf16(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::filesystem::path programFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::filesystem::current_path();
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

// The console shows UTF-8 as such. Into a file or a pipe the tool prints one line
// per photo instead of the bar.
bool prepareConsole()
{
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != INVALID_HANDLE_VALUE && error != nullptr && GetConsoleMode(error, &mode) != 0;
}

// Spaces over the longest bar instead of an escape sequence: consoles without the
// virtual terminal mode (before Windows 10, Wine's) print "\033[K" as text.
const char* lineClearing()
{
    return "\r                                                                               \r";
}

// The Windows heap keeps freed photo buffers for reuse by itself.
void keepPhotoBuffersOnHeap() {}

}  // namespace qln::batch
