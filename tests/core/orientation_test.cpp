#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/orientation.h"

namespace {

// Every stored pixel holds its own index, so any misplaced pixel is seen.
std::vector<uint8_t> indexedPicture(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t i = 0; i < uint32_t(width * height); ++i) std::memcpy(&pixels[i * 4], &i, 4);
    return pixels;
}

uint32_t pixelIndex(const std::vector<uint8_t>& pixels, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &pixels[at * 4], 4);
    return v;
}

// Stored pixel (sx, sy) shown at output (x, y), for orientations 5 to 8.
void sourceOf(int orientation, int w, int h, int x, int y, int& sx, int& sy)
{
    switch (orientation) {
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    default: sx = w - 1 - y, sy = x; break;
    }
}

struct TransposeCase {
    int width, height, stripRows;
};

// Sizes around the 4 x 4 register blocks (remainders in both directions) and strips
// that do and do not divide the height.
TEST(Orientation, TransposedStripsLandWhereTheTableSays)
{
    const std::vector<TransposeCase> cases = {
        {1, 1, 1}, {1, 9, 4}, {9, 1, 64}, {4, 4, 4}, {5, 7, 3}, {8, 12, 4}, {13, 6, 64}, {17, 70, 64}, {6, 23, 5},
    };
    for (const TransposeCase& c : cases)
        for (int orientation = 5; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " strips of " +
                         std::to_string(c.stripRows) + ", orientation " + std::to_string(orientation));
            const std::vector<uint8_t> stored = indexedPicture(c.width, c.height);
            std::vector<uint8_t> out(stored.size(), 0);
            for (int first = 0; first < c.height; first += c.stripRows) {
                const int rows = std::min(c.stripRows, c.height - first);
                qln::placeTransposedRows(&stored[size_t(first) * c.width * 4], first, rows, c.width, c.height,
                                         orientation, out.data());
            }
            // The result is height wide and width high.
            int wrong = 0;
            for (int y = 0; y < c.width; ++y)
                for (int x = 0; x < c.height; ++x) {
                    int sx = 0, sy = 0;
                    sourceOf(orientation, c.width, c.height, x, y, sx, sy);
                    wrong += pixelIndex(out, size_t(y) * c.height + x) != uint32_t(sy * c.width + sx);
                }
            EXPECT_EQ(wrong, 0);
        }
}

TEST(Orientation, MirrorRowReversesWholePixels)
{
    for (int width : {1, 2, 3, 8, 11}) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> row = indexedPicture(width, 1);
        qln::mirrorRow(row.data(), size_t(width));
        for (int x = 0; x < width; ++x) EXPECT_EQ(pixelIndex(row, size_t(x)), uint32_t(width - 1 - x));
    }
}

}  // namespace
