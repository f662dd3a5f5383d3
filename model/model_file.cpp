/*
 * Loads a model from bytes that have first been compared with the digest file beside it. The
 * digest file is read before the model, so a missing digest ends the work early. Failures leave as
 * std::runtime_error with the path in front.
 */
#include "model/model_file.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/regular_file.h"
#include "model/model_hash.h"

namespace qln {

std::string readCheckedModelBytes(const std::filesystem::path& modelPath, size_t maxBytes, std::string& digest)
{
    std::string reason;
    const std::filesystem::path digestPath = digestFileOf(modelPath);
    std::string digestText;
    if (!readDigestFile(digestPath, digestText, reason))
        throw std::runtime_error(digestPath.string() + ": cannot read the digest file (" + reason + ")");
    std::optional<std::string> bytes = readRegularFile(modelPath, maxBytes, reason);
    if (!bytes) throw std::runtime_error(modelPath.string() + ": cannot read the model file (" + reason + ")");
    digest = sha256Hex(*bytes);
    if (!hexDigestMatches(digest, digestText))
        throw std::runtime_error(modelPath.string() + ": not matching its digest in " + digestPath.string());
    // The string is moved out of the optional; returning *bytes alone would copy the file, up to
    // maxBytes of it.
    return std::move(*bytes);
}

Model loadCheckedModel(const std::filesystem::path& modelPath)
{
    std::string digest;
    std::istringstream in(readCheckedModelBytes(modelPath, maxModelFileBytes, digest), std::ios::binary);
    try {
        // The loader's own text carries no path, so it is caught here and wrapped.
        return Model(in);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(modelPath.string() + ": cannot load the model (" + error.what() + ")");
    }
}

}  // namespace qln
