// Running a program of the build as a child process and learning the most
// memory it ever held: the system's own account of the child's peak resident
// memory (its working set on Windows), taken by the parent that waited for it.
// One seam file per system holds the calls (child_peak_posix.cpp,
// child_peak_win32.cpp); sparse files, which the same tests need, likewise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// The whole of a file a child's output was captured in; the file is removed.
inline std::string takeCapturedOutput(const std::filesystem::path& path)
{
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

struct MeasuredRun {
    int exitCode = -1;       // -1: ended by a signal, or not started
    uint64_t peakBytes = 0;  // 0: the system gave no figure
    std::string peakSource;  // where the figure came from, for the test's messages
    double seconds = 0;      // wall time from start to the end of the wait
    std::string out, err;
};

// Runs program with arguments (each passed on as one argument, unquoted), its
// standard output and error caught in files of scratch, an existing folder.
MeasuredRun runMeasured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& scratch);

// Runs work, which writes the files a test then measures with, so that what it
// allocates stays out of the measured children's figures: in a child process of
// its own on Linux (see child_peak_posix.cpp), in place on Windows, where a new
// process's peak is its own. Returns work's report ("exception: ..." when it threw).
std::string writeApart(const std::function<std::string()>& work);

// Makes path a file of head, then holeBytes of zeros that take no disk space, then
// tail. False, with the reason, when this file system cannot hold such a file.
bool writeSparseFile(const std::filesystem::path& path, const std::string& head, uint64_t holeBytes,
                     const std::string& tail, std::string& why);

// The bytes of disk the file takes (its allocation), ~0 when the system does not say.
uint64_t allocatedBytes(const std::filesystem::path& path);

}  // namespace fixtures
