// The child's peak on Linux: wait4's resource usage, ru_maxrss. Linux carries
// the resident memory the process had when it called exec over into that
// figure, so whatever this process held at the fork is a floor under it:
// a test keeps its own memory small before it measures (writeApart).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/child_peak.h"
#include "support/child_process.h"

namespace fixtures {

MeasuredRun runMeasured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& scratch)
{
    const std::string out = (scratch / "measured-out.txt").string(), err = (scratch / "measured-err.txt").string();
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    MeasuredRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts it in KiB
    run.peakSource = "wait4 ru_maxrss";
    run.out = takeCapturedOutput(out);
    run.err = takeCapturedOutput(err);
    return run;
}

std::string writeApart(const std::function<std::string()>& work) { return reportFromChild(work); }

bool writeSparseFile(const std::filesystem::path& path, const std::string& head, uint64_t holeBytes,
                     const std::string& tail, std::string& why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        why = std::string("open: ") + std::strerror(errno);
        return false;
    }
    const off_t tailAt = static_cast<off_t>(head.size() + holeBytes);
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    if (!ok) why = std::string("write: ") + std::strerror(errno);
    // The hole: the file grows without a byte written, so nothing is allocated.
    if (ok && ::ftruncate(fd, tailAt) != 0) {
        why = std::string("ftruncate: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && ::pwrite(fd, tail.data(), tail.size(), tailAt) != static_cast<ssize_t>(tail.size())) {
        why = std::string("pwrite: ") + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

uint64_t allocatedBytes(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ~uint64_t{0};
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

}  // namespace fixtures
