/*
 * Reads files through Win32 handles, with openDiskFile() deciding what counts as a file on a disk.
 * readRegularFile() reads from the handle that was checked. isRegularFile() opens and closes one
 * just for the answer, and openRegularStream() calls it before opening the path again with the C
 * runtime. Reasons come from GetLastError() for Win32 calls and from errno for the C runtime.
 */
#include "core/regular_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/error_text.h"

namespace qln {

namespace {

std::string systemReason(DWORD error) { return errorText({static_cast<int>(error), std::system_category()}); }

// Opens path for reading when it is a file on a disk; a pipe, a console or
// another device, or a folder, is refused with the reason.
HANDLE openDiskFile(const std::filesystem::path& path, std::string& reason)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved first, because GetFileAttributesW() below may overwrite the thread's last error.
        const DWORD error = GetLastError();
        // A folder is not opened this way at all: its refusal says what it is.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // Access denied is reported both for a folder and for a file the user may not read; the
        // directory attribute tells them apart.
        reason = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? "a folder, not a file"
                     : systemReason(error);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION information{};
    // Each refusal falls through to CloseHandle() below; only the last branch hands the open
    // handle to the caller. File information is asked for only once the type is known to be a disk
    // file.
    if (type == FILE_TYPE_PIPE) reason = "not a regular file (a named pipe)";
    else if (type != FILE_TYPE_DISK) reason = "not a regular file (a device)";
    else if (GetFileInformationByHandle(file, &information) == 0) reason = systemReason(GetLastError());
    else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) reason = "a folder, not a file";
    else return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool isRegularFile(const std::filesystem::path& path, std::string& reason)
{
    const HANDLE file = openDiskFile(path, reason);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes, std::string& reason,
                                           bool prefixOnly)
{
    const HANDLE file = openDiskFile(path, reason);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char block[1 << 16];
    while (!prefixOnly || bytes.size() < maxBytes) {
        // At most 65536, so it fits a DWORD; with prefixOnly, maxBytes 100000 and 65536 bytes
        // held, 34464 are asked for.
        const DWORD wanted = static_cast<DWORD>(prefixOnly ? std::min(sizeof block, maxBytes - bytes.size()) : sizeof block);
        DWORD got = 0;
        if (ReadFile(file, block, wanted, &got, nullptr) == 0) {
            reason = systemReason(GetLastError());
            CloseHandle(file);
            return std::nullopt;
        }
        // A successful read of 0 bytes is the end of the file.
        if (got == 0) break;
        if (got > maxBytes - bytes.size()) {
            reason = "larger than " + std::to_string(maxBytes) + " bytes";
            CloseHandle(file);
            return std::nullopt;
        }
        bytes.append(block, got);
    }
    CloseHandle(file);
    return bytes;
}

std::FILE* openRegularStream(const std::filesystem::path& path, std::string& reason)
{
    if (!isRegularFile(path, reason)) return nullptr;
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) reason = errorText(std::error_code(errno, std::generic_category()));
    return file;
}

}  // namespace qln
