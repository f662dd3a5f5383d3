/*
 * Appends lines to a newly created file, with length_ marking the end of the last complete one:
 * append() cuts back to it and close() removes the file when it is 0. The first error is kept and
 * stops later appends. The destructor runs close() too.
 */
#include "core/record_file.h"
#include "core/error_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qln {

RecordFile::RecordFile(std::filesystem::path path) : path_(std::move(path))
{
    file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file_ < 0) {
        failure_ = std::generic_category().message(errno);
        return;
    }
    kept_ = true;
}

RecordFile::~RecordFile() { close(); }

void RecordFile::fail(int error)
{
    if (!failure_.empty()) return;
    failure_ = std::generic_category().message(error);
    diskFull_ = isDiskFull({error, std::generic_category()});
}

bool RecordFile::append(const std::string& line)
{
    if (file_ < 0 || !ok()) return false;
    const int fd = static_cast<int>(file_);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            // The part of the line that did get in goes again.
            if (done > 0 && ::ftruncate(fd, length_) != 0) fail(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Grows only after the whole line is in: at 120, a 40-byte line that stops after 15 is cut
    // back to 120.
    length_ += static_cast<long long>(line.size());
    return true;
}

bool RecordFile::close()
{
    if (file_ < 0) return ok();
    const int fd = static_cast<int>(file_);
    // Cleared before closing, so a second call, such as the destructor's, returns early.
    file_ = -1;
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) fail(errno);
    // A file without a single complete line records nothing: it goes.
    if (length_ == 0 && ::unlink(path_.c_str()) == 0) kept_ = false;
    return ok();
}

}  // namespace qln
