#include "tools/batch/system.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tools/batch/batch_run.h"

namespace qln::batch {

namespace {

std::string errnoText(int code) { return std::generic_category().message(code); }

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::filesystem::path programFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

bool prepareConsole() { return isatty(STDERR_FILENO) != 0; }

const char* lineClearing() { return "\r\033[K"; }

void keepPhotoBuffersOnHeap()
{
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

bool writeNewFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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
    if (failure != 0) {
        ::unlink(path.c_str());
        reason = errnoText(failure);
        return false;
    }
    return true;
}

bool canCreateFile(const std::filesystem::path& path, std::string& reason)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot create a file there (" + errnoText(errno) + ")";
        return false;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

}  // namespace qln::batch
