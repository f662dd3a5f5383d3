// IEEE 754 half precision widened to single precision. Every half value is exactly
// representable as a float, so the widening loses nothing and gives the same bits everywhere.
#pragma once

#include <cstdint>
#include <cstring>

namespace qln {

// Whether the half's exponent bits are not all ones (neither an infinity nor a NaN).
inline bool halfIsFinite(uint16_t bits) { return (bits & 0x7C00u) != 0x7C00u; }

// The float of equal value (for finite halves; infinities and NaNs map to theirs).
inline float halfToFloat(uint16_t bits)
{
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
    uint32_t exponent = (bits >> 10) & 0x1Fu;
    uint32_t mantissa = bits & 0x3FFu;
    uint32_t out;
    if (exponent == 0x1F) {
        out = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        out = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        out = sign;
    } else {
        // Subnormal: shift the mantissa up until its leading one is the implicit bit.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        out = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float value;
    std::memcpy(&value, &out, 4);
    return value;
}

}  // namespace qln
