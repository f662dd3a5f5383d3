#include "core/commit_file.h"

#include <windows.h>

namespace qln {

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name; with
// MOVEFILE_WRITE_THROUGH it returns only when the rename is on disk.
bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeName(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

bool commitByLink(const std::filesystem::path& from, const std::filesystem::path& to, RemoveName remove)
{
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr) == 0) return false;
    if (remove(from)) return true;
    // The partial name stays: the commit is taken back, so that the caller's
    // cleanup of a failed write removes the partial file and the outcome is
    // reported as the failure it is.
    DeleteFileW(to.c_str());
    return false;
}

}  // namespace qln
