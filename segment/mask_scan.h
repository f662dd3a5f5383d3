// Mask checks and fast scans over mask bytes shared by the mask functions (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/types.h"

namespace qln::detail {

// The object is not empty and its mask covers its box exactly, so it may be read.
inline bool coversBox(const Tooth& tooth)
{
    return !isEmpty(tooth) &&
           tooth.mask.size() == static_cast<size_t>(tooth.box.width) * static_cast<size_t>(tooth.box.height);
}

// Index of the first nonzero byte of bytes[0, count), or count when there is none.
inline size_t firstNonzero(const uint8_t* bytes, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (word != 0) break;
    }
    for (; i < count; ++i)
        if (bytes[i] != 0) return i;
    return count;
}

// Index of the last nonzero byte of bytes[0, count), or count when there is none.
inline size_t lastNonzero(const uint8_t* bytes, size_t count)
{
    size_t end = count;
    for (; end >= 8; end -= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + end - 8, 8);
        if (word != 0) break;
    }
    while (end > 0) {
        --end;
        if (bytes[end] != 0) return end;
    }
    return count;
}

// Number of nonzero bytes of bytes[0, count).
inline uint64_t countNonzero(const uint8_t* bytes, size_t count)
{
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += bytes[i] != 0;
    return total;
}

}  // namespace qln::detail
