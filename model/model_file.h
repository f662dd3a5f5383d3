// A model file read once: the digest is checked on the bytes that were read
// and the model is loaded from those same bytes, so that a file replaced
// between the check and the load is never loaded unchecked.
#pragma once

#include <cstddef>
#include <filesystem>

#include "model/model.h"

namespace qln {

// No model file is larger: a valid one holds about 200 KB. A larger file is
// not read at all and counts as damaged.
inline constexpr size_t maxModelFileBytes = 1 << 20;

// Reads modelPath once, checks the bytes against model.sha256 beside it and
// loads the model from them. Throws std::runtime_error whose text names the
// file and what failed: "<digest path>: cannot read the digest file
// (<reason>)", "<path>: cannot read the model file (<reason>)", "<path>: not
// matching its digest in <digest path>", "<path>: cannot load the model
// (<loader text>)". Only regular files are read.
Model loadCheckedModel(const std::filesystem::path& modelPath);

// The bytes of a model file of at most maxBytes, read once and checked against its digest
// file, with their digest (lower-case hexadecimal) in digest; throws the first three texts
// of loadCheckedModel.
std::string readCheckedModelBytes(const std::filesystem::path& modelPath, size_t maxBytes, std::string& digest);

}  // namespace qln
