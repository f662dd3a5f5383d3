// Text helpers of the tests: comparing files whose lines may come in any order
// (batch.csv lists each photo as soon as it is done), quoting paths for a shell.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

// The lines of text (without their line feeds), sorted.
inline std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A path in single quotes, for a shell command line.
inline std::string quoted(const std::filesystem::path& path)
{
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}

}  // namespace fixtures
