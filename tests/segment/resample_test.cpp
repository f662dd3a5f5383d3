/*
 * Checks the conversion of byte pixels into float input planes, once for a whole photo and once
 * for a rectangle of it that may reach past the border. Photos with known contents go in: a single
 * colour tests the compositing, and ramps, whose values are their own coordinates, test the
 * sampling positions. Random pixels are then compared with a plain reimplementation of the
 * sampling in the test itself. The last test expects an exception for unusable photos.
 */
#include "segment/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace qln {
namespace {

constexpr int side = 192;
// Values in one colour plane. Red starts at 0, green at plane and blue at 2 * plane, each stored
// row by row.
constexpr size_t plane = static_cast<size_t>(side) * side;

Image uniform(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
    Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {b, g, r, a});
    return image;
}

// Red byte = column, green byte = row (both below 256): linear, so bilinear sampling reproduces positions.
Image ramps(int width, int height)
{
    Image image = uniform(width, height, 0, 0, 0, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[2] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
        }
    return image;
}

// Inputs are in the photo's byte order, expected values in the order of the output planes.
struct ColourCase {
    uint8_t b, g, r, a;
    float red, green, blue;
};

class Compositing : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Compositing, PixelsAreCompositedOverMidGreyIntoRedGreenBluePlanes)
{
    const ColourCase& c = GetParam();
    const std::vector<float> in = resizedRGB(uniform(7, 5, c.b, c.g, c.r, c.a), side);
    // Stops the test here on a wrong size, since the loop below indexes up to the last value.
    ASSERT_EQ(in.size(), 3 * plane);
    for (const size_t at : {size_t{0}, plane / 2 + 17, plane - 1}) {
        EXPECT_FLOAT_EQ(in[at], c.red);
        EXPECT_FLOAT_EQ(in[plane + at], c.green);
        EXPECT_FLOAT_EQ(in[2 * plane + at], c.blue);
    }
}

// In the last case alpha 51 / 255 is 0.2, so green becomes 0.2 x 1 + 0.8 x 0.5 = 0.6 and the other
// two 0.8 x 0.5 = 0.4.
INSTANTIATE_TEST_SUITE_P(Cases, Compositing,
                         ::testing::Values(ColourCase{0, 0, 0, 0, 0.5f, 0.5f, 0.5f},            // transparent black
                                           ColourCase{255, 255, 255, 0, 0.5f, 0.5f, 0.5f},      // transparent white
                                           ColourCase{255, 255, 255, 255, 1.0f, 1.0f, 1.0f},    // opaque white
                                           ColourCase{255, 0, 0, 255, 0.0f, 0.0f, 1.0f},        // blue byte first
                                           ColourCase{0, 0, 255, 255, 1.0f, 0.0f, 0.0f},        // red byte third
                                           ColourCase{0, 255, 0, 51, 0.4f, 0.6f, 0.4f}));       // 20 % green

TEST(ResizedRGB, StretchesEachAxisOnItsOwnWithHalfPixelCentres)
{
    // 250 x 100: 1.30 source columns and 0.52 source rows per input pixel.
    const std::vector<float> in = resizedRGB(ramps(250, 100), side);
    // The outermost samples are left out because the linear expectation fails where sampling is
    // clamped: row 0 maps to y = -0.24.
    for (int i = 2; i < side - 2; i += 7)
        for (int j = 2; j < side - 2; j += 5) {
            const size_t at = static_cast<size_t>(i) * side + j;
            const double x = (j + 0.5) * 250 / side - 0.5, y = (i + 0.5) * 100 / side - 0.5;
            EXPECT_NEAR(in[at], x / 255, 2e-6) << i << "," << j;
            EXPECT_NEAR(in[plane + at], y / 255, 2e-6) << i << "," << j;
        }
    // Rows are stretched: samples before the first and after the last row centre repeat them.
    EXPECT_EQ(in[plane], 0.0f);
    // Row 191 maps to 191.5 x 100 / 192 - 0.5 = 99.24, past the last row centre at 99.
    EXPECT_EQ(in[plane + static_cast<size_t>(side - 1) * side], 99.0f / 255);
}

TEST(RoiRGB, RectangleOfTheInputSizeCopiesItsPixels)
{
    const Image image = ramps(250, 200);
    // At scale 1 the half-pixel offsets cancel, so samples fall on pixel centres with zero weight
    // for the neighbours. That permits exact comparison.
    const std::vector<float> in = roiRGB(image, Rect{30, 4, side, side}, side);
    for (int i = 0; i < side; i += 19)
        for (int j = 0; j < side; ++j) {
            EXPECT_EQ(in[static_cast<size_t>(i) * side + j], static_cast<float>(30 + j) / 255);
            EXPECT_EQ(in[plane + static_cast<size_t>(i) * side + j], static_cast<float>(4 + i) / 255);
        }
}

TEST(RoiRGB, ContextBeyondThePhotoRepeatsItsBorderPixels)
{
    // 36 columns left of the photo over a rectangle 100 wide: 136 source columns.
    const Image image = ramps(200, 100);
    const std::vector<float> in = roiRGB(image, Rect{-36, 0, 136, 100}, side);
    int repeated = 0;
    for (int j = 0; j < side; ++j) {
        const double x = (j + 0.5) * 136 / side - 36 - 0.5;
        // Sample 51 lies at -0.02 and still repeats the border, while sample 52 lies at 0.69 and
        // is interpolated.
        if (x <= 0) {
            EXPECT_EQ(in[j], 0.0f) << j;  // column 0's value
            ++repeated;
        } else {
            EXPECT_NEAR(in[j], x / 255, 2e-6) << j;
        }
    }
    EXPECT_EQ(repeated, 52);  // samples up to the centre of column 0: 36.5 of 136 source columns
}

// The sampling written out step by step, one division at a time, as the trainer does it.
std::vector<float> sampledByTheFormula(const Image& image, Rect r, int size)
{
    std::vector<float> out(3 * static_cast<size_t>(size) * size);
    // Compositing comes before interpolation. Halfway between opaque white and transparent black
    // this gives (1 + 0.5) / 2 = 0.75, whereas interpolating colour and alpha first would give
    // 0.5.
    const auto sample = [&](int x, int y, int byte) {
        // Clamping also covers the x0 + 1 and y0 + 1 neighbours at the far edges. It needs a photo
        // of at least one pixel.
        x = std::clamp(x, 0, image.width - 1);
        y = std::clamp(y, 0, image.height - 1);
        const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
        const float c = p[byte] / 255.0f, a = p[3] / 255.0f;
        return c * a + (1.0f - a) * 0.5f;
    };
    for (int i = 0; i < size; ++i) {
        // The order of these float operations is part of the expected result, as regrouping them
        // can change the last bits.
        const float fy = (i + 0.5f) * r.height / size + r.y - 0.5f;
        const int y0 = static_cast<int>(std::floor(fy));
        const float wy = fy - y0;
        for (int j = 0; j < size; ++j) {
            const float fx = (j + 0.5f) * r.width / size + r.x - 0.5f;
            // Floor keeps the weight in range left of the photo: -40.11 gives -41 and weight 0.89,
            // where a bare cast would give -40 and a negative weight.
            const int x0 = static_cast<int>(std::floor(fx));
            const float wx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                // Plane 0 is red, which is byte 2 of a pixel.
                const int byte = 2 - c;
                out[(static_cast<size_t>(c) * size + i) * size + j] =
                    (sample(x0, y0, byte) * (1 - wx) + sample(x0 + 1, y0, byte) * wx) * (1 - wy) +
                    (sample(x0, y0 + 1, byte) * (1 - wx) + sample(x0 + 1, y0 + 1, byte) * wx) * wy;
            }
        }
    }
    return out;
}

TEST(RoiRGB, AgreesBitForBitWithTheFormulaOnAnyPhoto)
{
    Image image{317, 211, PixelBytes(317 * 211 * 4, 0)};
    // A fixed seed gives the same photo on every run. Alpha is random too, so compositing is
    // exercised along with sampling.
    std::mt19937 random(3);
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(random());
    // The rectangles cover the whole photo, an overhang on the left, one at the top, and a small
    // inner area enlarged from 60 x 9.
    for (const Rect r : {Rect{0, 0, 317, 211}, Rect{-40, 12, 150, 170}, Rect{100, -30, 217, 241}, Rect{5, 7, 60, 9}})
        EXPECT_EQ(roiRGB(image, r, side), sampledByTheFormula(image, r, side)) << r.x << "," << r.y;
    EXPECT_EQ(resizedRGB(image, side), sampledByTheFormula(image, Rect{0, 0, 317, 211}, side));
}

TEST(RoiRGB, RefusesAnEmptyOrInconsistentPhoto)
{
    Image broken = uniform(4, 4, 1, 2, 3, 255);
    // Leaves 63 bytes where 4 x 4 pixels need 64.
    broken.pixels.pop_back();
    EXPECT_THROW(roiRGB(Image{}, Rect{0, 0, 4, 4}, side), std::runtime_error);
    EXPECT_THROW(resizedRGB(broken, side), std::runtime_error);
}

}  // namespace
}  // namespace qln
