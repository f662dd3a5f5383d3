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

// byte / 255 and (1 - byte / 255) x 0.5 for every byte: the same single-precision values
// the compositing formula computes, looked up instead of divided.
struct Unit {
    float value[256];
    float rest[256];
    Unit()
    {
        for (int b = 0; b < 256; ++b) {
            value[b] = static_cast<float>(b) / 255.0f;
            rest[b] = (1.0f - value[b]) * 0.5f;
        }
    }
};

// The three colours of one pixel composited over mid-grey by its straight alpha,
// c x a + (1 - a) x 0.5, in plane order red, green, blue.
struct Colour {
    float red, green, blue;
};

inline Colour overGrey(const Unit& unit, const uint8_t* pixel)
{
    const float a = unit.value[pixel[3]];
    const float rest = unit.rest[pixel[3]];
    return Colour{unit.value[pixel[2]] * a + rest, unit.value[pixel[1]] * a + rest, unit.value[pixel[0]] * a + rest};
}

inline float blend(float tl, float tr, float bl, float br, float wx, float wy)
{
    return (tl * (1.0f - wx) + tr * wx) * (1.0f - wy) + (bl * (1.0f - wx) + br * wx) * wy;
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
    const Unit unit;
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
            const Colour a = overGrey(unit, tl), b = overGrey(unit, tr), c = overGrey(unit, bl), d = overGrey(unit, br);
            out[at] = blend(a.red, b.red, c.red, d.red, wx, wy);
            out[plane + at] = blend(a.green, b.green, c.green, d.green, wx, wy);
            out[2 * plane + at] = blend(a.blue, b.blue, c.blue, d.blue, wx, wy);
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
