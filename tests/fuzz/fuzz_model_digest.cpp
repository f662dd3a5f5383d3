// Any digest file beside a model file gives true or false, never a crash:
// true exactly when its first whitespace-separated token, after a UTF-8
// byte-order mark at the start, is the model's hexadecimal SHA-256 in either case.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_file.h"
#include "model/model_hash.h"

namespace {

// The seeds (make_corpus.py) carry the digest of exactly these bytes.
const std::string modelBytes = "QLNCNN01 stand-in model bytes";

std::string trueDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(modelBytes.data(), modelBytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzFolder scratch("digest");
    static const std::filesystem::path& folder = scratch.path();
    static const std::string digest = [] {
        std::ofstream(folder / "model.bin", std::ios::binary) << modelBytes;
        return trueDigest();
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(folder / "model.sha256", std::ios::binary | std::ios::trunc);
        file << text;
    }
    const bool matches = checkModelHash(folder / "model.bin");
    std::istringstream tokens(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    std::string first;
    tokens >> first;
    for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (matches != (first == digest)) std::abort();
    return 0;
}
