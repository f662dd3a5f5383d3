/*
 * Opens a path, looks at what was opened and hands it on only if it is a regular file.
 * openRegularFile() does this on the descriptor; readRegularFile() and openRegularStream() build
 * on it and so read the very entry that was checked. isRegularFile() asks by path alone and opens
 * nothing. On refusal the reason is filled in; on success it is left as it was.
 */
#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qln {

namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

// Why an entry of this kind is no file to read.
std::string kindReason(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "not a regular file (a named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}

}  // namespace

int openRegularFile(const std::filesystem::path& path, std::string& reason)
{
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer. It is
    // taken back once the entry is known to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = systemReason(errno);
        return -1;
    }
    struct stat entry {};
    // Asks the descriptor, not the path, so replacing the entry after the open cannot change the
    // answer.
    if (::fstat(fd, &entry) != 0) {
        reason = systemReason(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(entry.st_mode)) {
        reason = kindReason(entry.st_mode);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool isRegularFile(const std::filesystem::path& path, std::string& reason)
{
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0) {
        reason = systemReason(errno);
        return false;
    }
    if (!S_ISREG(entry.st_mode)) {
        reason = kindReason(entry.st_mode);
        return false;
    }
    return true;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes, std::string& reason,
                                           bool prefixOnly)
{
    const int fd = openRegularFile(path, reason);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat entry {};
    if (::fstat(fd, &entry) == 0 && entry.st_size > 0)
        bytes.reserve(static_cast<size_t>(std::min<off_t>(entry.st_size, static_cast<off_t>(maxBytes))));
    char block[1 << 16];
    // Without prefixOnly the loop reads on to the end of the file, since only a byte past maxBytes
    // shows that it is too large; a file of exactly maxBytes passes.
    while (!prefixOnly || bytes.size() < maxBytes) {
        const size_t wanted = prefixOnly ? std::min(sizeof block, maxBytes - bytes.size()) : sizeof block;
        const ssize_t got = ::read(fd, block, wanted);
        if (got < 0) {
            if (errno == EINTR) continue;
            reason = systemReason(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        // bytes never holds more than maxBytes, so the subtraction cannot wrap. With maxBytes
        // 100000, a first block of 65536 leaves 34464, and a second of 40000 is refused.
        if (static_cast<size_t>(got) > maxBytes - bytes.size()) {
            reason = "larger than " + std::to_string(maxBytes) + " bytes";
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(block, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::FILE* openRegularStream(const std::filesystem::path& path, std::string& reason)
{
    const int fd = openRegularFile(path, reason);
    if (fd < 0) return nullptr;
    // From here the stream owns the descriptor and fclose() closes it; if fdopen() fails, it is
    // still ours to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        reason = std::error_code(errno, std::generic_category()).message();
        ::close(fd);
    }
    return file;
}

}  // namespace qln
