/*
 * Creates files exclusively through fopen's "x" mode and converts times with the reentrant
 * localtime_r.
 */
#include "core/file_system.h"

namespace qln {

std::FILE* createNewFile(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wbx"); }

std::tm localCalendarTime(std::time_t moment)
{
    std::tm parts{};
    localtime_r(&moment, &parts);
    return parts;
}

}  // namespace qln
