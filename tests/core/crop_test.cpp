/*
 * Checks how an object is cut out of a photo: which rectangle is taken, what each pixel becomes
 * and which inputs are refused. Helpers build a photo whose colours encode position and an object
 * whose mask fills its box, so a wrong offset shows as a wrong colour. Tables with hand-worked
 * numbers cover rounding, clipping and blending. A random test then recomputes both rectangle and
 * pixels by the plain rule, and the last test compares the fast blend with integer division over
 * its whole input range.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/blend.h"
#include "core/crop.h"
#include "image_fixtures.h"

namespace {

using fixtures::pixelAt;

// A photo whose every pixel tells where it came from: blue = x, green = y (low
// bytes), red = a mix of both, alpha opaque unless a test changes it.
qln::Image addressedPhoto(int width, int height)
{
    qln::Image image{width, height, {}};
    image.pixels.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            // The bytes wrap at 256, so pixels exactly 256 apart in x or y look alike; any smaller
            // shift changes blue or green.
            p[2] = static_cast<uint8_t>(x * 7 + y * 3);
            p[3] = 255;
        }
    return image;
}

// An object that covers its whole box, one mask byte per box pixel, row by row. Tests that need a
// hole or a wrong size edit the mask afterwards.
qln::Tooth solidTooth(qln::Rect box)
{
    qln::Tooth tooth;
    tooth.box = box;
    // Clamping keeps a negative side from turning into a huge size_t; a zero side gives an empty
    // mask.
    tooth.mask.assign(size_t(std::max(0, box.width)) * std::max(0, box.height), 255);
    return tooth;
}

// Returns the message of the refusal, or "no error" when the crop succeeds. Only runtime_error is
// caught, so an exception of another type escapes and fails the calling test.
std::string cropError(const qln::Image& image, const qln::Tooth& tooth)
{
    try {
        qln::crop(image, tooth, 10, false, {255, 255, 255});
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// The margin is a percentage of the box's longer side, added on all four sides before clipping to
// the photo. In "clipped right and bottom", 50% of 20 is 10, so the box grows to x 70..110 and y
// 50..90, and a 100 x 80 photo leaves 30 x 30.
struct WindowCase {
    const char* name;
    int photoWidth, photoHeight;
    qln::Rect box;
    int margin;
    qln::Rect expected;  // crop rectangle in photo pixels
};

TEST(Crop, MarginAndClippingGiveTheCropRectangle)
{
    const std::vector<WindowCase> cases = {
        {"5% of 100 is 5", 1000, 1000, {50, 50, 100, 60}, 5, {45, 45, 110, 70}},
        {"50% of 11 is 5.5, rounds to 6", 100, 100, {40, 40, 11, 3}, 50, {34, 34, 23, 15}},
        {"5% of 10 is 0.5, rounds to 1", 100, 100, {40, 40, 10, 4}, 5, {39, 39, 12, 6}},
        {"5% of 9 is 0.45, rounds to 0", 100, 100, {40, 40, 9, 4}, 5, {40, 40, 9, 4}},
        {"margin 0 is the box", 100, 100, {7, 9, 30, 20}, 0, {7, 9, 30, 20}},
        {"touching left and top", 200, 200, {0, 0, 40, 20}, 25, {0, 0, 50, 30}},
        {"clipped right and bottom", 100, 80, {80, 60, 20, 20}, 50, {70, 50, 30, 30}},
        {"margin beyond the photo on all sides", 30, 20, {5, 5, 20, 10}, 50, {0, 0, 30, 20}},
        {"box reaching past the photo", 50, 50, {40, 40, 20, 20}, 0, {40, 40, 10, 10}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qln::Image photo = addressedPhoto(c.photoWidth, c.photoHeight);
        const qln::Image cut = qln::crop(photo, solidTooth(c.box), c.margin, false, {0, 0, 0});
        ASSERT_EQ(cut.width, c.expected.width);
        ASSERT_EQ(cut.height, c.expected.height);
        // Rows are packed with no padding, which the pixel addressing below relies on.
        ASSERT_EQ(cut.pixels.size(), size_t(cut.width) * cut.height * 4);
        // Result pixel (x, y) is photo pixel (x0 + x, y0 + y) wherever the box covers it.
        const int bx = c.box.x - c.expected.x, by = c.box.y - c.expected.y;
        // bx and by are where the box starts inside the cut. The loops visit only the box, since
        // margin pixels are transparent and would not match the photo, and they stop at the cut's
        // edge for a box that reaches past the photo.
        for (int y = std::max(0, by); y < std::min(cut.height, by + c.box.height); ++y)
            for (int x = std::max(0, bx); x < std::min(cut.width, bx + c.box.width); ++x)
                ASSERT_EQ(std::memcmp(pixelAt(cut, x, y), pixelAt(photo, c.expected.x + x, c.expected.y + y), 4), 0)
                    << x << "," << y;
    }
}

// The margin is 5% of 100, so the cut starts at photo pixel (45, 45) and its pixel (5, 5) is photo
// pixel (50, 50).
TEST(Crop, PixelFiveFiveIsTheBoxCorner)
{
    const qln::Image photo = addressedPhoto(1000, 1000);
    const qln::Image cut = qln::crop(photo, solidTooth({50, 50, 100, 60}), 5, false, {0, 0, 0});
    EXPECT_EQ(std::memcmp(pixelAt(cut, 5, 5), pixelAt(photo, 50, 50), 4), 0);
    EXPECT_EQ(pixelAt(cut, 4, 5)[3], 0);  // margin column: outside the object
}

// The background uses the same B, G, R order as the photo, as the flattened cases with {40, 50,
// 60} show.
struct PixelCase {
    const char* name;
    uint8_t maskByte;
    std::array<uint8_t, 4> photo;  // B, G, R, A
    bool flatten;
    std::array<uint8_t, 3> background;
    std::array<uint8_t, 4> expected;
};

// Without flattening a pixel is either copied whole or cleared to four zeros. With it, each
// channel is (colour * alpha + background * (255 - alpha) + 127) / 255 and the result is opaque.
// The 127 rounds to nearest: over black at alpha 127, colour 3 gives (381 + 127) / 255 = 1 and
// colour 1 gives 254 / 255 = 0.
TEST(Crop, MaskAlphaAndFlattening)
{
    const std::vector<PixelCase> cases = {
        {"inside, opaque, kept", 255, {10, 20, 30, 255}, false, {1, 2, 3}, {10, 20, 30, 255}},
        {"mask byte 1 counts as inside", 1, {10, 20, 30, 255}, false, {1, 2, 3}, {10, 20, 30, 255}},
        {"outside the mask is transparent black", 0, {10, 20, 30, 255}, false, {1, 2, 3}, {0, 0, 0, 0}},
        {"photo alpha 0 is transparent black", 255, {10, 20, 30, 0}, false, {1, 2, 3}, {0, 0, 0, 0}},
        {"photo alpha 128 kept, not premultiplied", 255, {10, 20, 30, 128}, false, {1, 2, 3}, {10, 20, 30, 128}},
        {"flatten: opaque inside copied", 255, {10, 20, 30, 255}, true, {1, 2, 3}, {10, 20, 30, 255}},
        {"flatten: outside the mask is background", 0, {10, 20, 30, 255}, true, {1, 2, 3}, {1, 2, 3, 255}},
        {"flatten: alpha 0 is background", 255, {10, 20, 30, 0}, true, {40, 50, 60}, {40, 50, 60, 255}},
        // (200 * 128 + 127 * 255 + 127) / 255 = 227
        {"flatten over white, blue 200 alpha 128", 255, {200, 0, 100, 128}, true, {255, 255, 255}, {227, 127, 177, 255}},
        {"flatten over black", 255, {255, 1, 3, 127}, true, {0, 0, 0}, {127, 0, 1, 255}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        qln::Image photo = fixtures::makeImage(3, 3, c.photo[0], c.photo[1], c.photo[2], c.photo[3]);
        qln::Tooth tooth = solidTooth({0, 0, 3, 3});
        // Row 1, column 1 of a mask three wide is index 1 * 3 + 1 = 4. The other eight pixels stay
        // inside the object.
        tooth.mask[4] = c.maskByte;  // the centre pixel is the one under test
        const qln::Image cut = qln::crop(photo, tooth, 0, c.flatten, c.background);
        ASSERT_EQ(cut.width, 3);
        const uint8_t* p = pixelAt(cut, 1, 1);
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.expected);
    }
}

// 20% of 10 is 2, so the cut is 2 + 10 + 2 = 14 wide and the object fills 2 to 11 on both axes.
TEST(Crop, MarginAroundTheObjectIsTransparentOrBackground)
{
    const qln::Image photo = addressedPhoto(40, 40);
    const qln::Tooth tooth = solidTooth({10, 10, 10, 10});
    const qln::Image clear = qln::crop(photo, tooth, 20, false, {9, 8, 7});
    const qln::Image flat = qln::crop(photo, tooth, 20, true, {9, 8, 7});
    ASSERT_EQ(clear.width, 14);
    ASSERT_EQ(flat.width, 14);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x) {
            const bool inside = x >= 2 && x < 12 && y >= 2 && y < 12;
            if (inside) continue;
            EXPECT_EQ(pixelAt(clear, x, y)[3], 0);
            EXPECT_EQ((std::array<uint8_t, 4>{pixelAt(flat, x, y)[0], pixelAt(flat, x, y)[1], pixelAt(flat, x, y)[2],
                                              pixelAt(flat, x, y)[3]}),
                      (std::array<uint8_t, 4>{9, 8, 7, 255}));
        }
}

// The cut against the rule applied pixel by pixel, on random photos, masks, boxes
// and margins, with and without flattening.
TEST(Crop, AgreesWithThePixelRuleOnRandomObjects)
{
    // A fixed seed makes the same rounds on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + int(random() % 50), h = 1 + int(random() % 50);
        qln::Image photo{w, h, qln::PixelBytes(size_t(w) * h * 4, 0)};
        for (uint8_t& b : photo.pixels) b = static_cast<uint8_t>(random());
        qln::Tooth tooth;
        // The corner is always inside the photo and both sides are at least 1, so no round meets
        // the empty mask refusal or an empty cut. The box may still reach past the right or bottom
        // edge, which exercises clipping.
        tooth.box = {int(random() % w), int(random() % h), 1 + int(random() % w), 1 + int(random() % h)};
        tooth.mask.resize(size_t(tooth.box.width) * tooth.box.height);
        // About a third of the pixels fall outside the object. Setting the low bit keeps the
        // others nonzero while their values vary, as any nonzero byte counts as inside.
        for (uint8_t& m : tooth.mask) m = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random() | 1);
        const int margin = int(random() % 51);
        const bool flatten = random() % 2 == 0;
        const std::array<uint8_t, 3> bg = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
        SCOPED_TRACE("round " + std::to_string(round));

        const qln::Image cut = qln::crop(photo, tooth, margin, flatten, bg);
        const int side = std::max(tooth.box.width, tooth.box.height);
        // Rounds half up: a margin of 50 with side 11 gives 5.5 + 0.5, cut to 6.
        const int m = static_cast<int>(static_cast<double>(margin * side) / 100.0 + 0.5);
        const int x0 = std::max(0, tooth.box.x - m), y0 = std::max(0, tooth.box.y - m);
        const int x1 = std::min(w, tooth.box.x + tooth.box.width + m);
        const int y1 = std::min(h, tooth.box.y + tooth.box.height + m);
        ASSERT_EQ(cut.width, x1 - x0);
        ASSERT_EQ(cut.height, y1 - y0);
        for (int y = 0; y < cut.height; ++y)
            for (int x = 0; x < cut.width; ++x) {
                const uint8_t* p = pixelAt(photo, x0 + x, y0 + y);
                // The mask is looked up in photo coordinates, hence the added x0 and y0.
                const bool inside = qln::contains(tooth, x0 + x, y0 + y);
                // Stays zero outside the mask and also where the photo's alpha is 0, so the hidden
                // colour of a fully transparent pixel is not carried over.
                uint8_t want[4] = {0, 0, 0, 0};
                if (flatten) {
                    const int a = inside ? p[3] : 0;
                    // Outside the object a is 0, and (255 * bg + 127) / 255 gives back the
                    // background exactly, so one formula serves both cases.
                    for (int k = 0; k < 3; ++k) want[k] = static_cast<uint8_t>((p[k] * a + (255 - a) * bg[k] + 127) / 255);
                    want[3] = 255;
                } else if (inside && p[3] != 0) {
                    std::memcpy(want, p, 4);
                }
                ASSERT_EQ(std::memcmp(pixelAt(cut, x, y), want, 4), 0) << x << "," << y;
            }
    }
}

// An object without area must give the exact text "empty mask". For buffers that don't match their
// stated size only a refusal is required, whatever its wording.
TEST(Crop, EmptyAndInconsistentObjectsAreRefused)
{
    const qln::Image photo = addressedPhoto(20, 20);
    EXPECT_EQ(cropError(photo, solidTooth({5, 5, 0, 4})), "empty mask");
    EXPECT_EQ(cropError(photo, solidTooth({5, 5, 4, 0})), "empty mask");
    EXPECT_EQ(cropError(photo, qln::Tooth{}), "empty mask");
    qln::Tooth shortMask = solidTooth({5, 5, 4, 4});
    // A 4 x 4 box needs 16 mask bytes, so this is one short.
    shortMask.mask.resize(15);
    EXPECT_NE(cropError(photo, shortMask), "no error");
    qln::Image shortPhoto = photo;
    // 20 x 20 pixels need 1600 bytes.
    shortPhoto.pixels.resize(100);
    EXPECT_NE(cropError(shortPhoto, solidTooth({5, 5, 4, 4})), "no error");
}

// A valid object lying wholly beyond the photo is no error, unlike an empty one: the box starts at
// x = 30 in a photo 20 wide, and the cut has width 0 and no pixels.
TEST(Crop, BoxOutsideThePhotoGivesAnEmptyPicture)
{
    const qln::Image photo = addressedPhoto(20, 20);
    const qln::Image cut = qln::crop(photo, solidTooth({30, 5, 4, 4}), 0, true, {1, 2, 3});
    EXPECT_EQ(cut.width, 0);
    EXPECT_TRUE(cut.pixels.empty());
}

// The multiply-and-shift division equals integer division for every input.
TEST(Crop, BlendDivisionIsExact)
{
    // Mismatches are counted rather than asserted one by one, because the loops run 256 * 256 *
    // 256 = 16,777,216 times.
    int mismatches = 0;
    for (int colour = 0; colour < 256; ++colour)
        for (int alpha = 0; alpha < 256; ++alpha)
            for (int background = 0; background < 256; ++background) {
                // The sum peaks at 255 * 255 + 127 = 65152, so the quotient never exceeds 255 and
                // fits a byte.
                const int exact = (colour * alpha + (255 - alpha) * background + 127) / 255;
                mismatches += qln::blendChannel(uint8_t(colour), uint8_t(alpha), uint8_t(background)) != exact;
            }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
