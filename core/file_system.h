// The few file and clock calls whose form differs between Linux and Windows (wide
// paths there). One file per platform implements them.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace qln {

// Opens a new file for binary writing; null when anything is in the way (an existing
// entry is never opened or truncated) or creation fails.
std::FILE* createNewFile(const std::filesystem::path& path);

// The broken-down local time of a moment, as localtime_r gives it.
std::tm localCalendarTime(std::time_t moment);

}  // namespace qln
