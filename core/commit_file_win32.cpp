#include "core/commit_file.h"

#include <windows.h>

namespace qln {

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name; with
// MOVEFILE_WRITE_THROUGH it returns only when the rename is on disk.
bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace qln
