// Running a built program of this project as a user does from a shell: its exit code
// and what it printed on standard output and standard error.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include "core/utf16.h"
#else
#include <sys/wait.h>
#endif

namespace fixtures {

struct ProgramRun {
    int exitCode = -1;  // -1: ended by a signal or not started
    std::string out;
    std::string err;
};

// A program of the build, with the platform's executable suffix.
inline std::filesystem::path builtProgram(const std::string& name)
{
    return std::filesystem::path(QLN_BINARY_DIR) / (name + QLN_EXE_SUFFIX);
}

// One argument for the platform's shell (the test paths hold no quote characters).
inline std::string shellQuoted(const std::filesystem::path& path)
{
#ifdef _WIN32
    // With its drive: "\work\..." would name a folder of whichever drive is current.
    std::filesystem::path native = std::filesystem::absolute(path);
    native.make_preferred();
    std::string text(1, '"');
    const std::u8string utf8 = native.u8string();
    text.append(utf8.begin(), utf8.end());
    text += '"';
    return text;
#else
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
#endif
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs program with the given (already quoted) arguments; its two output streams go
// to files in scratch, an existing folder.
inline ProgramRun runProgram(const std::filesystem::path& program, const std::string& arguments,
                             const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "program-out.txt", err = scratch / "program-err.txt";
    std::string command = shellQuoted(program) + " " + arguments + " >" + shellQuoted(out) + " 2>" + shellQuoted(err);
#ifdef _WIN32
    // cmd.exe drops the first and the last quote of a command line that starts with one.
    command.insert(command.begin(), '"');
    command += '"';
#endif
#ifdef _WIN32
    // std::system would pass the UTF-8 text on in the ANSI code page.
    const int raw = _wsystem(qln::utf16FromUtf8(command).c_str());
#else
    const int raw = std::system(command.c_str());
#endif
    ProgramRun run;
#ifdef _WIN32
    run.exitCode = raw;
#else
    run.exitCode = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    run.out = readText(out);
    run.err = readText(err);
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(err, ignored);
    return run;
}

}  // namespace fixtures
