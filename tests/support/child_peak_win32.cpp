// The child's peak on Windows: GetProcessMemoryInfo on the child's handle,
// PeakWorkingSetSize. Windows keeps the figure in the process object after the
// process has ended, so one query after the wait gives it whole. Wine answers
// for another process from its Linux process, which is gone once it has ended:
// so the figure is also sampled every 2 ms while the child runs, and the larger
// of what was seen is taken; peakSource says which one gave it.
#include <windows.h>
#include <psapi.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "core/utf16.h"
#include "support/child_peak.h"

namespace fixtures {

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before the closing quote doubled.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        // Backslashes are only counted here, because how many to write depends on what follows
        // them. Before an ordinary character they stand for themselves and go out unchanged.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote itself: the
        // input a\"b has one backslash there, so 1 * 2 + 1 = 3 are written and then the quote.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// Opens path emptied for writing, with a handle that a child can inherit; INVALID_HANDLE_VALUE on
// failure, which the caller has to test for.
HANDLE inheritableFile(const std::filesystem::path& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The process's peak working set in bytes, or 0 when the query fails, so a failed query never wins
// the std::max in runMeasured.
uint64_t peakWorkingSet(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

std::string lastError()
{
    return std::to_string(GetLastError());
}

}  // namespace

MeasuredRun runMeasured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "measured-out.txt", err = scratch / "measured-err.txt";
    // With no application name passed, CreateProcessW takes the program from the first token of
    // this string; the quotes keep a path with spaces in one piece. The string is not const
    // because CreateProcessW may write to its buffer.
    std::wstring command = quoted(std::filesystem::absolute(program).wstring());
    for (const std::string& argument : arguments) command += L" " + quoted(qln::utf16FromUtf8(argument));

    MeasuredRun run;
    HANDLE outFile = inheritableFile(out), errFile = inheritableFile(err);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below would be ignored and the output would not reach
    // the files.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    // The && chain starts no child unless both capture files opened. The TRUE argument lets the
    // child inherit their handles.
    const bool started = outFile != INVALID_HANDLE_VALUE && errFile != INVALID_HANDLE_VALUE &&
                         CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    // The child has its own copies by now. This process must let go of its handles, which do not
    // share deletion, or takeCapturedOutput could not remove the files.
    if (outFile != INVALID_HANDLE_VALUE) CloseHandle(outFile);
    if (errFile != INVALID_HANDLE_VALUE) CloseHandle(errFile);
    if (!started) {
        run.peakSource = "CreateProcessW failed (" + lastError() + ")";
        return run;
    }
    // Each wait lasts at most 2 ms and doubles as the sampling interval; any result but a timeout
    // ends the loop.
    uint64_t sampled = 0;
    while (WaitForSingleObject(process.hProcess, 2) == WAIT_TIMEOUT) sampled = std::max(sampled, peakWorkingSet(process.hProcess));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t afterExit = peakWorkingSet(process.hProcess);
    DWORD code = 0;
    // A child ended by an unhandled exception gives that exception's code, which the cast can turn
    // negative: 0xC0000005 becomes -1073741819.
    run.exitCode = GetExitCodeProcess(process.hProcess, &code) ? static_cast<int>(code) : -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.peakBytes = std::max(sampled, afterExit);
    // On a tie above 0 the figure after the exit is named. With sampled = 5000000 and afterExit =
    // 0, the sampled one is; when both are 0, peakBytes is 0 too.
    run.peakSource = afterExit >= sampled && afterExit > 0
                         ? "PeakWorkingSetSize after the exit"
                         : "PeakWorkingSetSize sampled every 2 ms while running (after the exit: " +
                               std::to_string(afterExit) + ")";
    run.out = takeCapturedOutput(out);
    run.err = takeCapturedOutput(err);
    return run;
}

std::string writeApart(const std::function<std::string()>& work)
{
    try {
        return work();
    } catch (const std::exception& error) {
        // The same wording as reportFromChild, so callers can test for one prefix on both systems.
        // Only std::exception is turned into text.
        return std::string("exception: ") + error.what();
    }
}

bool writeSparseFile(const std::filesystem::path& path, const std::string& head, uint64_t holeBytes,
                     const std::string& tail, std::string& why)
{
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "CreateFileW failed (" + lastError() + ")";
        return false;
    }
    DWORD done = 0;
    // Without the sparse attribute, the file system would write the hole's zeros out.
    bool ok = DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr) != 0;
    if (!ok) why = "FSCTL_SET_SPARSE refused (" + lastError() + ")";
    // The cast would cut a size of 4 GiB or more, but done would then differ from head.size() and
    // ok would become false.
    ok = ok && WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &done, nullptr) && done == head.size();
    LARGE_INTEGER tailAt;
    tailAt.QuadPart = static_cast<LONGLONG>(head.size() + holeBytes);
    // SetEndOfFile puts the end at the current position and leaves the position there, so the tail
    // written next starts right after the hole: a head of 16 bytes and a hole of 1048576 put it at
    // 1048592.
    if (ok && !(SetFilePointerEx(file, tailAt, nullptr, FILE_BEGIN) && SetEndOfFile(file))) {
        why = "SetEndOfFile failed (" + lastError() + ")";
        ok = false;
    }
    if (ok && !(WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &done, nullptr) && done == tail.size())) {
        why = "WriteFile failed (" + lastError() + ")";
        ok = false;
    }
    CloseHandle(file);
    // Deleting has to follow CloseHandle, as the file was opened with no sharing at all.
    if (!ok) DeleteFileW(path.wstring().c_str());
    return ok;
}

uint64_t allocatedBytes(const std::filesystem::path& path)
{
    HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ~uint64_t{0};
    FILE_STANDARD_INFO info{};
    const bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0;
    CloseHandle(file);
    // AllocationSize is the space reserved on disk, not the file's length, which is what shows
    // whether a hole took none.
    return known ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : ~uint64_t{0};
}

}  // namespace fixtures
