#include "tools/batch/run_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/commit_file.h"

namespace qln::batch {
namespace {

std::filesystem::path partialOf(const std::filesystem::path& path)
{
    std::filesystem::path partial = path;
    partial += ".partial";
    return partial;
}

bool entryExists(const std::filesystem::path& path, std::string& reason)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        reason = error.message();
        return true;
    }
    if (!error && status.type() != std::filesystem::file_type::not_found) {
        reason = "it already exists";
        return true;
    }
    return false;
}

std::string errnoText(int code) { return std::generic_category().message(code); }

}  // namespace

bool canCreateRunFile(const std::filesystem::path& path, std::string& reason)
{
    const std::filesystem::path partial = partialOf(path);
    if (entryExists(path, reason) || entryExists(partial, reason)) return false;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot create a file there (" + errnoText(errno) + ")";
        return false;
    }
    ::close(fd);
    ::unlink(partial.c_str());
    return true;
}

bool writeRunFile(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    const std::filesystem::path partial = partialOf(path);
    if (entryExists(path, reason) || entryExists(partial, reason)) return false;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && !commitNoReplace(partial, path)) {
        failure = errno;
        if (failure == 0) failure = EEXIST;
    }
    if (failure != 0) {
        ::unlink(partial.c_str());
        reason = errnoText(failure);
        return false;
    }
    return true;
}

}  // namespace qln::batch
