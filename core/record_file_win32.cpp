#include "core/record_file.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "core/error_text.h"

namespace qln {

namespace {

HANDLE handleOf(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

RecordFile::RecordFile(std::filesystem::path path) : path_(std::move(path))
{
    // CREATE_NEW: an existing entry is never opened or truncated.
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(static_cast<int>(GetLastError()));
        return;
    }
    file_ = reinterpret_cast<intptr_t>(file);
    kept_ = true;
}

RecordFile::~RecordFile() { close(); }

void RecordFile::fail(int error)
{
    if (!failure_.empty()) return;
    failure_ = errorText({error, std::system_category()});
    diskFull_ = isDiskFull({error, std::system_category()});
}

bool RecordFile::append(const std::string& line)
{
    if (file_ == -1 || !ok()) return false;
    size_t done = 0;
    while (done < line.size()) {
        DWORD written = 0;
        // One call takes at most a DWORD; a gibibyte a call keeps clear of its limit.
        const DWORD size = static_cast<DWORD>(std::min<size_t>(line.size() - done, size_t{1} << 30));
        if (WriteFile(handleOf(file_), line.data() + done, size, &written, nullptr) == 0 || written == 0) {
            fail(written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : static_cast<int>(GetLastError()));
            // The part of the line that did get in goes again.
            LARGE_INTEGER end;
            end.QuadPart = length_;
            if (done > 0 && (SetFilePointerEx(handleOf(file_), end, nullptr, FILE_BEGIN) == 0 ||
                             SetEndOfFile(handleOf(file_)) == 0))
                fail(static_cast<int>(GetLastError()));
            return false;
        }
        done += written;
    }
    length_ += static_cast<long long>(line.size());
    return true;
}

bool RecordFile::close()
{
    if (file_ == -1) return ok();
    const HANDLE file = handleOf(file_);
    file_ = -1;
    if (FlushFileBuffers(file) == 0) fail(static_cast<int>(GetLastError()));
    if (CloseHandle(file) == 0) fail(static_cast<int>(GetLastError()));
    // A file without a single complete line records nothing: it goes.
    if (length_ == 0 && DeleteFileW(path_.c_str()) != 0) kept_ = false;
    return ok();
}

}  // namespace qln
