// Giving a finished file its final name without ever replacing an existing entry.
#pragma once

#include <filesystem>

namespace qln {

// Moves from to the name to, atomically, unless to exists (any kind of entry);
// false when it does or the move fails, and from is then left where it was.
// Linux: rename with RENAME_NOREPLACE, or commitByLink where the file system lacks
// it; Windows: MoveFileExW with write-through and without replacing.
bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

#ifndef _WIN32
// The same through a hard link, which fails on a taken name, and the removal of
// the old name, for file systems without a rename that refuses to replace.
// When the old name cannot be removed, the new one is taken back and the call
// fails: a success always leaves the file under its new name only. removeName
// removes one name of a file (unlink); the tests of that path replace it.
// (Windows has no need of it: MoveFileExW refuses a taken name on every file system.)
bool removeName(const std::filesystem::path& path);
using RemoveName = bool (*)(const std::filesystem::path& path);
bool commitByLink(const std::filesystem::path& from, const std::filesystem::path& to, RemoveName remove = removeName);
#endif

}  // namespace qln
