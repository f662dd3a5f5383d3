// Giving a finished file its final name without ever replacing an existing entry.
#pragma once

#include <filesystem>

namespace qln {

// Moves from to the name to, atomically, unless to exists (any kind of entry);
// false when it does or the move fails, and from is then left where it was.
// Linux: rename with RENAME_NOREPLACE, or commitByLink where the file system lacks
// it; Windows: MoveFileExW with write-through and without replacing.
bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same through a hard link, which fails on a taken name, and the removal of
// the old name.
bool commitByLink(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qln
