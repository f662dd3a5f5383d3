// SHA-256 (FIPS 180-4) through the platform's digest service: libcrypto on Linux,
// CNG (BCrypt) on Windows. One file per platform implements it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qln {

using Sha256Digest = std::array<uint8_t, 32>;

// One digest computation. Every step reports failure instead of throwing (only an
// allocation failure can escape); once a step has failed the computation stays failed.
// The platform's resources are released by the destructor on every path.
class Sha256 {
public:
    Sha256();  // starts the computation; started() tells whether that worked
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool started() const;
    bool update(const void* data, size_t size);
    bool finish(Sha256Digest& digest);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qln
