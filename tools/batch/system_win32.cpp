#include "tools/batch/system.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <system_error>

#include "core/utf16.h"
#include "tools/batch/batch_run.h"

namespace qln::batch {

namespace {

std::string lastErrorText() { return std::system_category().message(static_cast<int>(GetLastError())); }

}  // namespace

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

bool writeNewFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = lastErrorText();
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) != 0 && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    if (!ok) reason = lastErrorText();
    if (CloseHandle(file) == 0 && ok) {
        reason = lastErrorText();
        ok = false;
    }
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

bool canCreateFile(const std::filesystem::path& path, std::string& reason)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot create a file there (" + lastErrorText() + ")";
        return false;
    }
    CloseHandle(file);
    DeleteFileW(path.c_str());
    return true;
}

}  // namespace qln::batch
