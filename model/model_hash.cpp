#include "model/model_hash.h"

#include <optional>
#include <string>

#include "core/regular_file.h"
#include "model/model_file.h"
#include "model/sha256.h"

namespace qln {

namespace {

constexpr size_t digestHexLength = 64;
// The digest is at the start of its file; no more of it is ever read.
constexpr size_t digestFileBytesRead = 64 * 1024;

bool isTokenSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first whitespace-delimited token; empty when there is none. A UTF-8
// byte-order mark at the very start (as Notepad writes one) is not part of it.
std::string firstToken(const std::string& text)
{
    size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (begin < text.size() && isTokenSpace(text[begin])) ++begin;
    size_t end = begin;
    while (end < text.size() && !isTokenSpace(text[end])) ++end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string sha256Hex(const std::string& bytes)
{
    Sha256 sha;
    Sha256Digest digest;
    if (!sha.started() || !sha.update(bytes.data(), bytes.size()) || !sha.finish(digest)) return {};
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digestHexLength);
    for (const unsigned char byte : digest) {
        hex.push_back(hexDigits[byte >> 4]);
        hex.push_back(hexDigits[byte & 15]);
    }
    return hex;
}

std::filesystem::path digestFileOf(const std::filesystem::path& modelPath)
{
    const bool larger = modelPath.filename() == "network.bin";
    return modelPath.parent_path() / (larger ? "network.sha256" : "model.sha256");
}

bool digestMatches(const std::string& bytes, const std::string& digestText)
{
    return hexDigestMatches(sha256Hex(bytes), digestText);
}

bool hexDigestMatches(const std::string& actual, const std::string& digestText)
{
    const std::string expected = firstToken(digestText);
    if (expected.size() != digestHexLength || actual.size() != digestHexLength) return false;
    // Upper-case hexadecimal (as PowerShell writes it) names the same digest.
    for (size_t i = 0; i < digestHexLength; ++i) {
        const char c = expected[i] >= 'A' && expected[i] <= 'F' ? static_cast<char>(expected[i] - 'A' + 'a') : expected[i];
        if (c != actual[i]) return false;
    }
    return true;
}

bool readDigestFile(const std::filesystem::path& digestPath, std::string& text, std::string& reason)
{
    std::optional<std::string> head = readRegularFile(digestPath, digestFileBytesRead, reason, true);
    if (!head) return false;
    text = std::move(*head);
    return true;
}

}  // namespace qln

bool checkModelHash(const std::filesystem::path& modelPath)
{
    std::string reason;
    std::string digest;
    if (!qln::readDigestFile(qln::digestFileOf(modelPath), digest, reason)) return false;
    if (qln::firstToken(digest).size() != qln::digestHexLength) return false;  // the model file is not read then
    const std::optional<std::string> bytes = qln::readRegularFile(modelPath, qln::maxModelFileBytes, reason);
    return bytes && qln::digestMatches(*bytes, digest);
}
