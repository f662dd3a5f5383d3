// The overview picture shows the objects as the canvas paints them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app/canvas_picture.h"
#include "app/teeth_fixtures.h"
#include "tools/batch/overview.h"

namespace {

// The whole picture painted on one canvas as the desktop canvas paints it,
// each object painted alone over the photo.
struct OneCanvas {
    std::vector<uint32_t> photo;                 // the photo alone
    std::vector<std::vector<uint32_t>> objects;  // the photo with one object
};

OneCanvas oneCanvas(const qln::Image& photo, const std::vector<qln::Tooth>& teeth, double zoom, int32_t width,
                    int32_t height)
{
    auto paint = [&](const std::vector<qln::Tooth>& some) {
        std::vector<uint32_t> canvas(static_cast<size_t>(width) * height, qln::canvasBackgroundColour);
        const qln::CanvasView view{zoom, 0.0, 0.0};
        const qln::PhotoPlacement placement = qln::placePhoto(photo, view, width, height);
        std::array<uint8_t, 256> unchanged{};
        for (int i = 0; i < 256; ++i) unchanged[i] = static_cast<uint8_t>(i);
        qln::paintPhoto(canvas.data(), width, photo, placement, unchanged);
        qln::paintMasks(canvas.data(), width, some, -1, placement, view);
        return canvas;
    };
    OneCanvas canvas{paint({}), {}};
    for (const qln::Tooth& tooth : teeth) canvas.objects.push_back(paint({tooth}));
    return canvas;
}

uint32_t tinted(uint32_t under, uint32_t colour)
{
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) out |= ((((colour >> shift) & 0xFF) + 2 * ((under >> shift) & 0xFF)) / 3) << shift;
    return out;
}

TEST(Overview, IsTheCanvasPictureInTheBandColoursScaledToTheLongSideWithNamesAtTheCentres)
{
    struct Case {
        int32_t width, height;   // photo
        int32_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {{2000, 500, 1600, 400}, {300, 3200, 150, 1600}, {640, 480, 640, 480}};
    for (const Case& c : cases) {
        qln::Image photo = fixtures::photo(c.width, c.height);
        photo.pixels[3] = 0;  // one transparent pixel shows the checkerboard
        // Objects crossing many bands of rows, one with a hole, one excluded, one
        // of each confidence band and a manual one; none overlaps another.
        std::vector<qln::Tooth> teeth = {fixtures::block({c.width / 10, c.height / 10, c.width / 3, c.height / 2}, 1),
                                         fixtures::block({c.width / 2, c.height / 3, c.width / 3, c.height / 2}, 2),
                                         fixtures::block({c.width * 17 / 20, 0, c.width / 10, c.height / 5}, 3),
                                         fixtures::block({c.width * 17 / 20, c.height / 4, c.width / 10, c.height / 5}, 4),
                                         fixtures::block({c.width / 10, c.height * 7 / 10, c.width / 4, c.height / 4}, 5)};
        teeth[0].mask[static_cast<size_t>(teeth[0].box.height / 2) * teeth[0].box.width + teeth[0].box.width / 2] = 0;
        teeth[1].included = false;
        teeth[1].fdi = 21;
        const float confidences[] = {0.95f, 0.5f, 0.85f, 0.6f};
        for (int i = 0; i < 4; ++i) {
            teeth[i].automatic = true;
            teeth[i].confidence = confidences[i];
        }
        const uint32_t colours[] = {qln::batch::highBandColour, qln::excludedMaskColour, qln::batch::mediumBandColour,
                                    qln::batch::lowBandColour, qln::includedMaskColour};

        const qln::Image overview = qln::batch::overviewPicture(photo, teeth);
        ASSERT_EQ(overview.width, c.expectedWidth);
        ASSERT_EQ(overview.height, c.expectedHeight);
        const qln::Size size = qln::batch::overviewSize(c.width, c.height);
        EXPECT_EQ(size.width, overview.width);
        EXPECT_EQ(size.height, overview.height);

        const double zoom = c.expectedWidth == c.width ? 1.0 : 1600.0 / std::max(c.width, c.height);
        const OneCanvas canvas = oneCanvas(photo, teeth, zoom, overview.width, overview.height);
        // Where the canvas paints an object, its rim in the canvas's colour and its
        // inside tinted, the overview paints the same pixels in the band's colour.
        std::vector<uint32_t> expected = canvas.photo;
        for (size_t k = 0; k < teeth.size(); ++k) {
            const uint32_t canvasColour = qln::maskColour(teeth[k], k, -1);
            for (size_t i = 0; i < expected.size(); ++i) {
                const uint32_t painted = canvas.objects[k][i];
                if (painted == canvas.photo[i]) continue;
                expected[i] = painted == canvasColour ? colours[k] : tinted(canvas.photo[i], colours[k]);
            }
        }
        const int32_t scale = qln::batch::labelScale(overview.width);
        for (const qln::Tooth& tooth : teeth) {
            const qln::Point at = qln::nameAnchor(tooth, {zoom, 0.0, 0.0});
            qln::batch::drawLabel(expected.data(), overview.width, overview.height, qln::objectName(tooth), at.x, at.y,
                                  scale);
        }
        size_t differ = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const uint8_t* p = &overview.pixels[i * 4];
            const uint32_t got = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            differ += got != expected[i] || p[3] != 255;
        }
        EXPECT_EQ(differ, 0u) << c.width << " x " << c.height;
    }
}

TEST(Overview, NamesStayLegibleAtTheWidthOfACard)
{
    // A 448-pixel photo and a 1440 x 1080 one among them: names at least 9 pixels
    // high when the overview is shown as narrow as a card shows it, and never more than twice that.
    for (int32_t width = 1; width <= qln::batch::overviewLongSide; ++width) {
        const double shown = 7.0 * qln::batch::labelScale(width) * qln::batch::cardWidth / width;
        if (width >= qln::batch::cardWidth) {
            EXPECT_GE(shown, 9.0) << width;
            EXPECT_LE(shown, 18.0) << width;
        }
        EXPECT_GE(qln::batch::labelScale(width), 1) << width;
    }
    EXPECT_EQ(qln::batch::labelScale(448), 2);
    EXPECT_EQ(qln::batch::labelScale(1440), 6);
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
