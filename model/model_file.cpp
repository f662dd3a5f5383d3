/*
 * Loads a model only from bytes that have matched the digest file beside it. The digest is read
 * first, so without one the model file is not read. The check and the parser then work on the same
 * in-memory buffer.
 */
#include "model/model_file.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/regular_file.h"
#include "model/model_hash.h"

namespace qln {

Model loadCheckedModel(const std::filesystem::path& modelPath)
{
    std::string reason;
    const std::filesystem::path digestPath = digestFileOf(modelPath);
    std::string digest;
    if (!readDigestFile(digestPath, digest, reason))
        throw std::runtime_error(digestPath.string() + ": cannot read the digest file (" + reason + ")");
    std::optional<std::string> bytes = readRegularFile(modelPath, maxModelFileBytes, reason);
    if (!bytes) throw std::runtime_error(modelPath.string() + ": cannot read the model file (" + reason + ")");
    if (!digestMatches(*bytes, digest))
        throw std::runtime_error(modelPath.string() + ": not matching its digest in " + digestPath.string());
    // The check above needs the bytes, so they move into the stream only now.
    std::istringstream in(std::move(*bytes), std::ios::binary);
    try {
        return Model(in);
    } catch (const std::runtime_error& error) {
        // Only std::runtime_error gets the path put in front; other exceptions, such as
        // std::bad_alloc, pass through unchanged.
        throw std::runtime_error(modelPath.string() + ": cannot load the model (" + error.what() + ")");
    }
}

}  // namespace qln
