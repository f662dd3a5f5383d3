/*
 * Answers the batch tool's platform questions on Linux through /proc, sysconf, isatty and mallopt,
 * in functions that share no state.
 */
#include "tools/batch/system.h"

#include <malloc.h>
#include <unistd.h>

#include "tools/batch/batch_run.h"

namespace qln::batch {

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::filesystem::path programFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

bool prepareConsole() { return isatty(STDERR_FILENO) != 0; }

uint64_t physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, so both values are tested before the unsigned casts, which
    // would turn it into a huge size.
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : uint64_t{4} << 30;
}

const char* lineClearing() { return "\r\033[K"; }

void keepPhotoBuffersOnHeap()
{
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

bool namesADevice(const std::string&) { return false; }

bool isPathSeparator(char c) { return c == '/'; }

}  // namespace qln::batch
