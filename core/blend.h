// Compositing one colour byte over a flat background, as the crop uses it.
#pragma once

#include <cstdint>

namespace qln {

// (colour * alpha + (255 - alpha) * background + 127) / 255, the nearest integer
// with halves up. The sum is below 2^16, where multiplying by 0x8081 and shifting
// by 23 equals the integer division by 255 exactly.
inline uint8_t blendChannel(uint8_t colour, uint8_t alpha, uint8_t background)
{
    const uint32_t sum = uint32_t{colour} * alpha + (255u - alpha) * background + 127u;
    return static_cast<uint8_t>((sum * 0x8081u) >> 23);
}

}  // namespace qln
