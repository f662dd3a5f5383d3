#include "model/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

// The CNG sequence: open the SHA256 provider, ask for the hash object's size, create
// the hash in a zeroed buffer of that size, feed it block by block, finish into 32
// bytes; the hash is destroyed and the provider closed on every path.

namespace qln {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> hashObject;
    bool failed = false;
    ~State()
    {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    State& s = *state_;
    if (!succeeded(BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        s.algorithm = nullptr;
        return;
    }
    DWORD objectLength = 0;
    ULONG written = 0;
    if (!succeeded(BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                     sizeof objectLength, &written, 0)) ||
        objectLength == 0)
        return;
    s.hashObject.assign(objectLength, 0);
    if (!succeeded(BCryptCreateHash(s.algorithm, &s.hash, s.hashObject.data(), objectLength, nullptr, 0, 0)))
        s.hash = nullptr;
}

Sha256::~Sha256() = default;

bool Sha256::started() const { return state_->hash != nullptr && !state_->failed; }

bool Sha256::update(const void* data, size_t size)
{
    if (!started()) return false;
    // BCryptHashData takes at most 4 GiB - 1 at once; callers feed 16 KiB blocks.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const ULONG take = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!succeeded(BCryptHashData(state_->hash, bytes, take, 0))) {
            state_->failed = true;
            return false;
        }
        bytes += take;
        size -= take;
    }
    return true;
}

bool Sha256::finish(Sha256Digest& digest)
{
    if (!started()) return false;
    const bool ok = succeeded(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    state_->failed = true;  // a finished hash takes no more data
    return ok;
}

}  // namespace qln
