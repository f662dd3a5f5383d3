// Giving a finished file its final name without ever replacing an existing entry.
#pragma once

#include <filesystem>
#include <string>

namespace qln {

// Moves from to the name to, atomically, unless to exists (any kind of entry);
// false when it does or the move fails, and from is then left where it was.
// Linux: rename with RENAME_NOREPLACE, or commitByLink where the file system lacks
// it; Windows: MoveFileExW with write-through and without replacing.
bool commitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// How writeWithoutPartialFile ended.
enum class DirectWrite {
    written,      // complete and durable under its name
    failed,       // nothing left behind; reason says why ("File exists" for a taken name)
    unsupported,  // nothing done: write through a partial file instead
};
// Writes bytes as the new file path in one go, durable before it has any name, and
// names it without replacing anything (the folder synced after), so that a process
// killed at any moment leaves either the whole file or nothing. Linux, where the
// file system has files without a name; unsupported elsewhere and on Windows.
DirectWrite writeWithoutPartialFile(const std::filesystem::path& path, const std::string& bytes, std::string& reason);
// Whether writeWithoutPartialFile can write into folder: a file without a name is
// made there and closed again, which leaves nothing behind.
bool canWriteWithoutPartialFile(const std::filesystem::path& folder);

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

// A new file without a name in folder (O_TMPFILE), open for writing, which
// nameUnnamedFile can name later; -1 where the file system has no such files or the
// system offers no way to name one (no /proc), and the caller then writes through a
// named partial file. A process killed before the naming leaves nothing behind.
int openUnnamedFile(const std::filesystem::path& folder);
// Gives the unnamed file open as fd the name to, unless to exists (any kind of
// entry); false when it does or the link fails. The file stays open.
bool nameUnnamedFile(int fd, const std::filesystem::path& to);
#endif

}  // namespace qln
