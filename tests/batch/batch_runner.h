// Running quillon-batch (or any program) as a user runs it from a shell, and
// finding the run folder it made.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/teeth_fixtures.h"

namespace fixtures {

inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the shell command line, its output and errors caught in files of work.
inline Ran runCommand(const std::filesystem::path& work, std::string command)
{
    command += " >" + shellQuoted((work / "out.txt").string()) + " 2>" + shellQuoted((work / "err.txt").string());
    const int raw = std::system(command.c_str());
    Ran ran;
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    ran.out = readBytes(work / "out.txt");
    ran.err = readBytes(work / "err.txt");
    return ran;
}

inline Ran runProgram(const std::filesystem::path& work, const std::string& program,
                      const std::vector<std::string>& args)
{
    std::string command = shellQuoted(program);
    for (const std::string& arg : args) {
        command += ' ';
        command += shellQuoted(arg);
    }
    return runCommand(work, command);
}

// The single run folder dental-* made inside parent.
inline std::filesystem::path onlyRunFolder(const std::filesystem::path& parent)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        if (entry.is_directory() && entry.path().filename().string().rfind("dental-", 0) == 0)
            found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::filesystem::path() : found.front();
}

}  // namespace fixtures
