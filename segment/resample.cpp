#include "segment/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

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
    const uint8_t alpha = pixel[3];
    const float red = unit.value[pixel[2]], green = unit.value[pixel[1]], blue = unit.value[pixel[0]];
    // Opaque: c x 1 + 0 is c exactly, so the blend can be skipped without changing a bit.
    if (alpha == 255) return Colour{red, green, blue};
    const float a = unit.value[alpha];
    const float rest = unit.rest[alpha];
    return Colour{red * a + rest, green * a + rest, blue * a + rest};
}

// One source row blended across at every output column: top = left x (1 - wx) + right x wx,
// planes red, green, blue of size values each.
void blendAcross(const Unit& unit, const uint8_t* line, const std::vector<Tap>& columns, float* out)
{
    const size_t size = columns.size();
    for (size_t j = 0; j < size; ++j) {
        const Tap& column = columns[j];
        const Colour left = overGrey(unit, line + column.first * 4);
        const Colour right = overGrey(unit, line + column.second * 4);
        const float keep = 1.0f - column.weight;
        out[j] = left.red * keep + right.red * column.weight;
        out[size + j] = left.green * keep + right.green * column.weight;
        out[2 * size + j] = left.blue * keep + right.blue * column.weight;
    }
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
    // The bilinear blend is taken across first, then down; a source row's blend across is
    // kept while consecutive output rows still read it.
    const size_t n = static_cast<size_t>(size);
    std::vector<float> upper(3 * n), lower(3 * n);
    int64_t upperRow = -1, lowerRow = -1;
    for (int i = 0; i < size; ++i) {
        const Tap& row = rows[static_cast<size_t>(i)];
        if (row.first != upperRow) {
            if (row.first == lowerRow) {
                std::swap(upper, lower);
                std::swap(upperRow, lowerRow);
            } else {
                blendAcross(unit, pixels + static_cast<size_t>(row.first) * stride, columns, upper.data());
                upperRow = row.first;
            }
        }
        if (row.second != lowerRow) {
            if (row.second == upperRow) {
                lower = upper;
            } else {
                blendAcross(unit, pixels + static_cast<size_t>(row.second) * stride, columns, lower.data());
            }
            lowerRow = row.second;
        }
        const float keep = 1.0f - row.weight;
        for (int c = 0; c < 3; ++c) {
            const float* top = upper.data() + static_cast<size_t>(c) * n;
            const float* bottom = lower.data() + static_cast<size_t>(c) * n;
            float* line = out.data() + static_cast<size_t>(c) * plane + static_cast<size_t>(i) * n;
            for (size_t j = 0; j < n; ++j) line[j] = top[j] * keep + bottom[j] * row.weight;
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
