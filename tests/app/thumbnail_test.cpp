// The demo thumbnails come from photos decoded reduced (by up to 8 for a JPEG):
// the same size as from the whole photo, and the same pixels within a small
// tolerance, orientation and limits included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pictures.h"
#include "core/image_io.h"
#include "teeth_fixtures.h"

namespace {

// A smooth picture, as a photo is at the scale of a thumbnail's pixel.
qln::Image smoothPhoto(int width, int height)
{
    return fixtures::opaquePicture(width, height, [width, height](int x, int y, uint8_t rgb[3]) {
        const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
        rgb[0] = static_cast<uint8_t>(128 + 90 * std::cos(4.0 * v - 3.0 * u));
        rgb[1] = static_cast<uint8_t>(40 + 180 * v);
        rgb[2] = static_cast<uint8_t>(128 + 100 * std::sin(6.0 * u + 2.0 * v));
    });
}

struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference compare(const qln::Image& a, const qln::Image& b)
{
    Difference d;
    long long sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int delta = std::abs(a.pixels[i] - b.pixels[i]);
        sum += delta;
        d.largest = std::max(d.largest, delta);
    }
    d.mean = a.pixels.empty() ? 0.0 : static_cast<double>(sum) / a.pixels.size();
    return d;
}

TEST(Thumbnails, AReducedDecodingGivesTheSameThumbnailWithinATolerance)
{
    fixtures::TempDir dir;
    struct Case {
        const char* name;
        int width, height;
        bool jpeg;
        int reducedWidth;  // of the decoded picture (libjpeg-turbo)
    };
    const std::vector<Case> cases{
        {"wide.jpg", 3000, 2000, true, 375},
        {"tall.jpg", 1200, 1600, true, 150},
        {"middle.jpg", 1000, 750, true, 250},
        {"odd.jpg", 1001, 757, true, 251},
        {"small.jpg", 300, 200, true, 300},
        {"tiny.jpg", 100, 60, true, 100},
        {"wide.png", 1600, 900, false, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        qln::writeImage(path, smoothPhoto(c.width, c.height), c.jpeg, 95);
        const qln::Image whole = qln::readImage(path);
        const qln::ReducedImage reduced = qln::readImageReduced(path, 112);
        EXPECT_EQ(reduced.width, c.width);
        EXPECT_EQ(reduced.height, c.height);
#ifdef _WIN32
        // Reduced through the JPEG decoder's scaled source; whole where the imaging
        // component offers none (Wine's JPEG decoder has none).
        EXPECT_TRUE(reduced.image.width == c.reducedWidth || reduced.image.width == c.width) << reduced.image.width;
#else
        EXPECT_EQ(reduced.image.width, c.reducedWidth);
#endif
        const qln::Image expected = qln::thumbnail(whole);
        const qln::Image shown = qln::thumbnail(reduced.image, reduced.width, reduced.height);
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        const Difference d = compare(shown, expected);
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.largest, 16);
    }
}

TEST(Thumbnails, AReducedDecodingKeepsTheLimitsAndTheErrors)
{
    fixtures::TempDir dir;
    fixtures::writeBytes(dir / "text.jpg", "not a photo at all");
    EXPECT_THROW(qln::readImageReduced(dir / "text.jpg", 112), std::runtime_error);
    EXPECT_THROW(qln::readImageReduced(dir / "missing.jpg", 112), std::runtime_error);
    // A whole decoding when nothing smaller is asked for.
    qln::writeImage(dir / "photo.jpg", smoothPhoto(800, 600), true, 95);
    const qln::ReducedImage whole = qln::readImageReduced(dir / "photo.jpg", 0);
    const qln::Image direct = qln::readImage(dir / "photo.jpg");
    EXPECT_EQ(whole.image.width, 800);
    EXPECT_EQ(whole.image.pixels, direct.pixels);
}

}  // namespace
