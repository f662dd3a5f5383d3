// A demo photo stretched to another size (bilinear), for benchmarks that need photos of
// a camera's size with real teeth in them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/types.h"

// Bilinear stretch, enough to turn a demo photo into a 12-megapixel one.
inline qln::Image stretched(const qln::Image& source, int width, int height)
{
    qln::Image out{width, height, qln::PixelBytes(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const float fy = std::max(0.0f, (y + 0.5f) * source.height / height - 0.5f);
        const int y0 = std::min(int(fy), source.height - 1), y1 = std::min(y0 + 1, source.height - 1);
        const float wy = fy - y0;
        for (int x = 0; x < width; ++x) {
            const float fx = std::max(0.0f, (x + 0.5f) * source.width / width - 0.5f);
            const int x0 = std::min(int(fx), source.width - 1), x1 = std::min(x0 + 1, source.width - 1);
            const float wx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int px, int py) { return float(source.pixels[(size_t(py) * source.width + px) * 4 + c]); };
                const float top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
                const float bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
                out.pixels[(size_t(y) * width + x) * 4 + c] = uint8_t(top * (1 - wy) + bottom * wy + 0.5f);
            }
        }
    }
    return out;
}

