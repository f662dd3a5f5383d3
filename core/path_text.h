// Paths and UTF-8 text. Every text of the program is UTF-8; a path made from a plain
// std::string would take it in the Windows ANSI code page instead and turn a
// Cyrillic name into another name. These go through char8_t on both systems.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qln {

inline std::filesystem::path pathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace qln
