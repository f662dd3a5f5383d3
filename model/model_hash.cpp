#include "model/model_hash.h"

#include <array>
#include <fstream>
#include <string>

#include "model/sha256.h"

namespace {

constexpr size_t blockSize = 16384;
constexpr size_t digestHexLength = 64;

bool isTokenSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first whitespace-delimited token, read only as far as needed to know whether it
// can be a digest: a token longer than 64 characters is cut at 65 and then fails the
// length test, so a huge digest file never fills memory. Empty when there is no token.
std::string firstToken(std::istream& in)
{
    std::string token;
    std::istream::int_type c;
    while ((c = in.get()) != std::istream::traits_type::eof() && isTokenSpace(c)) {
    }
    while (c != std::istream::traits_type::eof() && !isTokenSpace(c)) {
        token.push_back(static_cast<char>(c));
        if (token.size() > digestHexLength) break;
        c = in.get();
    }
    return token;
}

}  // namespace

bool checkModelHash(const std::filesystem::path& modelPath)
{
    std::ifstream model(modelPath, std::ios::binary);
    std::ifstream digestFile(modelPath.parent_path() / "model.sha256");
    if (!model.is_open()) return false;

    const std::string expected = firstToken(digestFile);
    if (expected.size() != digestHexLength) return false;

    qln::Sha256 sha;
    if (!sha.started()) return false;

    std::array<char, blockSize> block;
    for (;;) {
        // A stream that stops short of the end (a read error) never counts as read completely.
        if (!model) {
            if (!model.eof() || model.bad()) return false;
            break;
        }
        model.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = model.gcount();
        if (got > 0 && !sha.update(block.data(), static_cast<size_t>(got))) return false;
    }

    qln::Sha256Digest digest;
    if (!sha.finish(digest)) return false;

    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string actual;
    actual.reserve(digestHexLength);
    for (unsigned char byte : digest) {
        actual.push_back(hexDigits[byte >> 4]);
        actual.push_back(hexDigits[byte & 15]);
    }
    return actual == expected;
}
