// Opening the files the program reads (photos, model and digest files, demo
// outlines) only when they are plain files on disk. A named pipe without a
// writer, a device or a socket would block a read forever or never end: such
// an entry is refused at once, before anything waits on it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace qln {

// Whether path names a regular file (after following symbolic links); false
// with the reason otherwise: the system's text ("No such file or directory",
// "Too many levels of symbolic links", ...) or "not a regular file (a named
// pipe)" and the like. For readers that open the file themselves right after.
bool isRegularFile(const std::filesystem::path& path, std::string& reason);

// The whole content of a regular file of at most maxBytes bytes, read once;
// nothing (and the reason) when it is not a regular file, larger, or
// unreadable. With prefixOnly, the first maxBytes bytes of a larger file.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes, std::string& reason,
                                           bool prefixOnly = false);

// A stream open for binary reading on path when it names a regular file; nullptr
// otherwise, with the reason as above. The caller closes the stream.
std::FILE* openRegularStream(const std::filesystem::path& path, std::string& reason);

#ifndef _WIN32
// A descriptor open for reading on path when it names a regular file; -1
// otherwise, with the reason as above. The open itself never blocks. The
// caller closes the descriptor.
int openRegularFile(const std::filesystem::path& path, std::string& reason);
#endif

}  // namespace qln
