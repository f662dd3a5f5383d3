// A picture of one colour, in the library's BGRA order: the fixture of tests on
// every platform (no codec behind it).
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

}  // namespace fixtures
