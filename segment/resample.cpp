#include "segment/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace qln {
namespace {

// The two source indices around one output sample and the weight of the second.
struct Tap {
    int64_t first = 0;
    int64_t second = 0;
    float weight = 0.0f;
};

// Output index k of size samples origin + (k + 0.5) x extent / size - 0.5 in single
// precision; the weight is taken before the indices are clamped into [0, limit - 1].
std::vector<Tap> taps(int32_t origin, int32_t extent, int size, int32_t limit)
{
    std::vector<Tap> result(static_cast<size_t>(size));
    for (int k = 0; k < size; ++k) {
        const float f = (static_cast<float>(k) + 0.5f) * static_cast<float>(extent) / static_cast<float>(size) +
                        static_cast<float>(origin) - 0.5f;
        const float floored = std::floor(f);
        const int64_t low = static_cast<int64_t>(floored);
        Tap& tap = result[static_cast<size_t>(k)];
        tap.weight = f - floored;
        tap.first = std::clamp<int64_t>(low, 0, limit - 1);
        tap.second = std::clamp<int64_t>(low + 1, 0, limit - 1);
    }
    return result;
}

// Colour byte channel of the pixel composited over mid-grey by its straight alpha.
inline float overGrey(const uint8_t* pixel, int channel)
{
    const float c = static_cast<float>(pixel[channel]) / 255.0f;
    const float a = static_cast<float>(pixel[3]) / 255.0f;
    return c * a + (1.0f - a) * 0.5f;
}

}  // namespace

std::vector<float> roiRGB(const Image& image, Rect rect, int size)
{
    if (image.width <= 0 || image.height <= 0) throw std::runtime_error("empty image");
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        throw std::runtime_error("image pixels do not match its size");
    if (size <= 0) return {};

    const std::vector<Tap> rows = taps(rect.y, rect.height, size, image.height);
    const std::vector<Tap> columns = taps(rect.x, rect.width, size, image.width);
    const size_t plane = static_cast<size_t>(size) * static_cast<size_t>(size);
    std::vector<float> out(3 * plane);
    const size_t stride = static_cast<size_t>(image.width) * 4;
    const uint8_t* pixels = image.pixels.data();
    for (int i = 0; i < size; ++i) {
        const Tap& row = rows[static_cast<size_t>(i)];
        const uint8_t* upper = pixels + static_cast<size_t>(row.first) * stride;
        const uint8_t* lower = pixels + static_cast<size_t>(row.second) * stride;
        const float wy = row.weight;
        for (int j = 0; j < size; ++j) {
            const Tap& column = columns[static_cast<size_t>(j)];
            const float wx = column.weight;
            const uint8_t* tl = upper + column.first * 4;
            const uint8_t* tr = upper + column.second * 4;
            const uint8_t* bl = lower + column.first * 4;
            const uint8_t* br = lower + column.second * 4;
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(size) + static_cast<size_t>(j);
            // Planes red, green, blue come from BGRA bytes 2, 1, 0.
            for (int c = 0; c < 3; ++c) {
                const int channel = 2 - c;
                const float top = overGrey(tl, channel) * (1.0f - wx) + overGrey(tr, channel) * wx;
                const float bottom = overGrey(bl, channel) * (1.0f - wx) + overGrey(br, channel) * wx;
                out[static_cast<size_t>(c) * plane + at] = top * (1.0f - wy) + bottom * wy;
            }
        }
    }
    return out;
}

std::vector<float> resizedRGB(const Image& image, int size)
{
    // Adding the origin 0 changes no bit, so this is the whole-photo stretch exactly.
    return roiRGB(image, Rect{0, 0, image.width, image.height}, size);
}

}  // namespace qln
