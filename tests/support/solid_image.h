// Pictures in the library's BGRA order for tests on every platform (no codec behind
// them): one colour, or every pixel different.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace fixtures {

inline qln::Image makeImage(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255)
{
    qln::Image image{width, height, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = b;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = r;
        image.pixels[i + 3] = a;
    }
    return image;
}

// Opaque noise from a seed, every pixel different, so that an encoded picture is not
// trivially small.
inline qln::Image noisyImage(int width, int height, uint32_t seed)
{
    qln::Image image{width, height, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    uint32_t state = seed;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        state = state * 1103515245u + 12345u;
        image.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(state >> 16);
    }
    return image;
}

}  // namespace fixtures
