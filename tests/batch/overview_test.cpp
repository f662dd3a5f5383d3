// The overview picture shows the objects as the canvas paints them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app/canvas_picture.h"
#include "app/teeth_fixtures.h"
#include "tools/batch/overview.h"

namespace {

// The whole picture painted on one canvas, as the desktop canvas paints it.
std::vector<uint32_t> oneCanvas(const qln::Image& photo, const std::vector<qln::Tooth>& teeth, double zoom,
                                int32_t width, int32_t height)
{
    // The order of painting matters: background, photo, then masks, since each step covers or
    // tints what lies below it. The view has no offset, so the photo's corner is the canvas
    // corner.
    std::vector<uint32_t> canvas(static_cast<size_t>(width) * height, qln::canvasBackgroundColour);
    const qln::CanvasView view{zoom, 0.0, 0.0};
    const qln::PhotoPlacement placement = qln::placePhoto(photo, view, width, height);
    // An identity table: each brightness maps to itself, so the photo is painted without
    // adjustment.
    std::array<uint8_t, 256> unchanged{};
    for (int i = 0; i < 256; ++i) unchanged[i] = static_cast<uint8_t>(i);
    qln::paintPhoto(canvas.data(), width, photo, placement, unchanged);
    qln::paintMasks(canvas.data(), width, teeth, -1, placement, view);
    return canvas;
}

TEST(Overview, IsTheCanvasPictureScaledToTheLongSideWithNamesAtTheCentres)
{
    struct Case {
        int32_t width, height;   // photo
        int32_t expectedWidth, expectedHeight;
    };
    // The long side is limited to 1600 and small photos are not enlarged: 2000 x 500 is scaled by
    // 0.8 to 1600 x 400, 300 x 3200 by 0.5 to 150 x 1600, and 640 x 480 stays.
    const Case cases[] = {{2000, 500, 1600, 400}, {300, 3200, 150, 1600}, {640, 480, 640, 480}};
    for (const Case& c : cases) {
        qln::Image photo = fixtures::photo(c.width, c.height);
        photo.pixels[3] = 0;  // one transparent pixel shows the checkerboard
        // Objects crossing many bands of rows, one with a hole, one excluded.
        std::vector<qln::Tooth> teeth = {fixtures::block({c.width / 10, c.height / 10, c.width / 3, c.height / 2}, 1),
                                         fixtures::block({c.width / 2, c.height / 3, c.width / 3, c.height / 2}, 2)};
        teeth[0].mask[static_cast<size_t>(teeth[0].box.height / 2) * teeth[0].box.width + teeth[0].box.width / 2] = 0;
        teeth[1].included = false;
        teeth[1].fdi = 21;

        const qln::Image overview = qln::batch::overviewPicture(photo, teeth);
        ASSERT_EQ(overview.width, c.expectedWidth);
        ASSERT_EQ(overview.height, c.expectedHeight);
        const qln::Size size = qln::batch::overviewSize(c.width, c.height);
        EXPECT_EQ(size.width, overview.width);
        EXPECT_EQ(size.height, overview.height);

        const double zoom = c.expectedWidth == c.width ? 1.0 : 1600.0 / std::max(c.width, c.height);
        std::vector<uint32_t> expected = oneCanvas(photo, teeth, zoom, overview.width, overview.height);
        // The label size follows the picture: 1600 / 533 gives 3 and 640 / 533 gives 1. The clamp
        // keeps small pictures from reaching 0.
        const int32_t scale = std::clamp(std::max(overview.width, overview.height) / 533, 1, 3);
        // Labels come after all the masks, as a mask painted later would tint them. The anchor
        // uses the same zoom as the painting, or the names would be off centre.
        for (const qln::Tooth& tooth : teeth) {
            const qln::Point at = qln::nameAnchor(tooth, {zoom, 0.0, 0.0});
            qln::batch::drawLabel(expected.data(), overview.width, overview.height, qln::objectName(tooth), at.x, at.y,
                                  scale);
        }
        size_t differ = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            // The picture holds blue, green, red, alpha bytes, the canvas 0x00RRGGBB words. Alpha
            // must be 255 throughout, even where the photo was transparent.
            const uint8_t* p = &overview.pixels[i * 4];
            const uint32_t got = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            differ += got != expected[i] || p[3] != 255;
        }
        EXPECT_EQ(differ, 0u) << c.width << " x " << c.height;
    }
}

TEST(Overview, LabelsAreWhiteOnTheNameBackgroundAndClipped)
{
    std::vector<uint32_t> pixels(40 * 20, 0);
    // With padding the label is 13 x 9. Centred on (2, 3) it spans columns -4 to 8 and rows -1 to
    // 7, so column 9 and row 8 are the first ones outside. The parts at negative positions must be
    // dropped, not written before the buffer or into a neighbouring row.
    qln::batch::drawLabel(pixels.data(), 40, 20, "T1", 2, 3, 1);  // runs off the top-left corner
    // "T1" at scale 1: 11 x 7 dots plus one dot of padding, centred on (2, 3).
    const uint32_t background = 0x00232D37;
    const uint32_t ink = 0x00FFFFFF;
    EXPECT_EQ(pixels[0], ink) << "the top bar of the T, clipped at the corner";
    EXPECT_EQ(pixels[static_cast<size_t>(7) * 40 + 2], background) << "padding below the glyphs";
    EXPECT_EQ(pixels[static_cast<size_t>(8) * 40 + 2], 0u) << "nothing below the label";
    EXPECT_EQ(pixels[8], background) << "the right padding";
    EXPECT_EQ(pixels[9], 0u) << "nothing right of the label";
}

}  // namespace
