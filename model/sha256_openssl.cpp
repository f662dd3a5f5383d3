/*
 * Computes SHA-256 with an OpenSSL digest context that the constructor starts, update feeds and
 * finish closes. A null context means the start failed, and update and finish then return false.
 */
#include "model/sha256.h"

#include <openssl/evp.h>

namespace qln {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    // EVP_MD_CTX_free accepts null.
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    state_->context = EVP_MD_CTX_new();
    if (state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        // Dropping the context here lets started() report the failed start.
        EVP_MD_CTX_free(state_->context);
        state_->context = nullptr;
    }
}

Sha256::~Sha256() = default;

bool Sha256::started() const { return state_->context != nullptr; }

bool Sha256::update(const void* data, size_t size)
{
    return started() && EVP_DigestUpdate(state_->context, data, size) == 1;
}

bool Sha256::finish(Sha256Digest& digest)
{
    unsigned int length = 0;
    return started() && EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == digest.size();
}

}  // namespace qln
