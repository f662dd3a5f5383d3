#include "core/commit_file.h"

#include <windows.h>

namespace qln {

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name; with
// MOVEFILE_WRITE_THROUGH it returns only when the rename is on disk.
bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// Windows has no files without a name: every new file goes through its partial file.
DirectWrite writeWithoutPartialFile(const std::filesystem::path&, const std::string&, std::string&)
{
    return DirectWrite::unsupported;
}

bool canWriteWithoutPartialFile(const std::filesystem::path&) { return false; }

}  // namespace qln
