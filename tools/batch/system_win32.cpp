#include "tools/batch/system.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "core/utf16.h"
#include "tools/batch/batch_run.h"
#include "tools/batch/console_text.h"
#include "tools/batch/folder_name.h"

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
namespace {

// A console shows what WriteConsoleW gives it; UTF-8 bytes written to it come
// out as mojibake even with its code page set to 65001 (Wine's console among
// others). Files and pipes keep getting the UTF-8 bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console(console) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
        pending.push_back(traits_type::to_char_type(c));
        if (pending.size() >= 4096 && sync() != 0) return traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending.append(text, static_cast<size_t>(count));
        if (pending.size() >= 4096 && sync() != 0) return 0;
        return count;
    }
    int sync() override
    {
        const size_t whole = completeUtf8Length(pending);
        if (whole == 0) return 0;
        const std::wstring shown = utf16FromUtf8(std::string_view(pending).substr(0, whole));
        pending.erase(0, whole);
        DWORD written = 0;
        for (size_t done = 0; done < shown.size(); done += written) {
            if (!WriteConsoleW(console, shown.data() + done, static_cast<DWORD>(shown.size() - done), &written, nullptr) ||
                written == 0)
                return -1;
        }
        return 0;
    }

private:
    HANDLE console;
    std::string pending;
};

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool prepareConsole()
{
    SetConsoleOutputCP(CP_UTF8);
    // The program writes only through the standard streams. The buffers live
    // on to the streams' last flush at exit; set up once, a second call keeps them.
    static ConsoleBuffer* const output = new ConsoleBuffer(GetStdHandle(STD_OUTPUT_HANDLE));
    static ConsoleBuffer* const errors = new ConsoleBuffer(GetStdHandle(STD_ERROR_HANDLE));
    if (isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) && std::cout.rdbuf() != output) {
        std::cout.flush();
        std::cout.rdbuf(output);
    }
    if (isConsole(GetStdHandle(STD_ERROR_HANDLE)) && std::cerr.rdbuf() != errors) {
        std::cerr.flush();
        std::cerr.rdbuf(errors);
    }
    return isConsole(GetStdHandle(STD_ERROR_HANDLE));
}

// Spaces over the longest bar instead of an escape sequence: consoles without the
// virtual terminal mode (before Windows 10, Wine's) print "\033[K" as text.
uint64_t physicalMemory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) && status.ullTotalPhys > 0 ? uint64_t{status.ullTotalPhys}
                                                                     : uint64_t{4} << 30;
}

const char* lineClearing()
{
    return "\r                                                                               \r";
}

// The Windows heap keeps freed photo buffers for reuse by itself.
void keepPhotoBuffersOnHeap() {}

bool namesADevice(const std::string& fileName) { return isReservedDeviceName(fileName); }

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace qln::batch
