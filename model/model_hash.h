// Integrity check of a model file against the digest file beside it.
#pragma once

#include <filesystem>

// True only when modelPath was read completely and its SHA-256 equals the
// digest in model.sha256 of the same folder. Never throws for missing or
// unreadable files.
bool checkModelHash(const std::filesystem::path& modelPath);
