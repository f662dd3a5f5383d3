// Integrity check of a model file against the digest file beside it.
#pragma once

#include <filesystem>
#include <string>

// True only when modelPath was read completely and its SHA-256 equals the
// digest in model.sha256 of the same folder. Never throws for missing or
// unreadable files. Only regular files are read (a named pipe or a device is
// refused at once), and a file too large to be a model is not read at all.
bool checkModelHash(const std::filesystem::path& modelPath);

namespace qln {

// The digest file of a model file, in the same folder: network.sha256 for the larger
// network's network.bin, model.sha256 for any other name.
std::filesystem::path digestFileOf(const std::filesystem::path& modelPath);

// The same for a digest already computed (sha256Hex of the bytes; empty never matches).
bool hexDigestMatches(const std::string& actualHex, const std::string& digestText);

// The 64 lower-case hexadecimal digits of the SHA-256 of bytes; empty when the digest
// service fails.
std::string sha256Hex(const std::string& bytes);

// Whether the SHA-256 of bytes equals the first whitespace-delimited token of
// digestText, written as 64 hexadecimal digits in lower or upper case; a UTF-8
// byte-order mark at the start of digestText is passed over.
bool digestMatches(const std::string& bytes, const std::string& digestText);

// The beginning of the digest file (its first 64 KiB, where the digest is),
// or nothing with the reason when it is missing, unreadable or no regular file.
bool readDigestFile(const std::filesystem::path& digestPath, std::string& text, std::string& reason);

}  // namespace qln
