#include "core/commit_file.h"
#include "core/error_text.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <string>

namespace qln {

bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    return commitByLink(from, to);
}

bool removeName(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool commitByLink(const std::filesystem::path& from, const std::filesystem::path& to, RemoveName remove)
{
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (remove(from)) return true;
    // The partial name stays: the commit is taken back, so that the caller's
    // cleanup of a failed write removes the partial file and the outcome is
    // reported as the failure it is.
    ::unlink(to.c_str());
    return false;
}

namespace {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

int openUnnamedFile(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // Named later by a link from its descriptor's entry under /proc; without that
    // entry it could never get a name, and the caller takes the named way instead.
    if (::access(descriptorPath(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool nameUnnamedFile(int fd, const std::filesystem::path& to)
{
    // link never replaces: a taken name fails with EEXIST.
    return ::linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool canWriteWithoutPartialFile(const std::filesystem::path& folder)
{
    const int fd = openUnnamedFile(folder);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

DirectWrite writeWithoutPartialFile(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = openUnnamedFile(folder);
    if (fd < 0) return DirectWrite::unsupported;
    const auto failed = [&](int error) {
        reason = errorText(std::error_code(error, std::generic_category()));
        return DirectWrite::failed;
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        done += static_cast<size_t>(wrote);
    }
    if (::fsync(fd) != 0 || !nameUnnamedFile(fd, path)) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    ::close(fd);
    // The name is on disk only once its folder is: otherwise it is taken back.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folderFd >= 0 && (::fsync(folderFd) == 0 || errno == EINVAL);
    const int error = errno;
    if (folderFd >= 0) ::close(folderFd);
    if (!synced) {
        ::unlink(path.c_str());
        return failed(error);
    }
    return DirectWrite::written;
}

}  // namespace qln
