/*
 * Drives the application's canvas painting through a fake shell and checks the result pixel by
 * pixel. A test sets the canvas size, loads a photo with a zoom and offset, changes the
 * application's objects or checkboxes and then calls paintCanvas, which returns a record of the
 * buffer, texts, polylines and their order. Expected values are worked out by hand from the rules
 * for sampling, blending, brightening and rims, with fractions mostly dropped and brightening
 * rounded. Setup must come before the paint, since a returned surface describes the state at that
 * call. The last two tests leave painting aside and check name formatting and the fitting of the
 * view.
 */
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using qln::CheckState;
using qln::Image;
using qln::Rgb;
using qln::test::AppTest;
using qln::test::RecordingSurface;

// Colours are 0x00RRGGBB with a zero top byte, the form in which buffer pixels are compared, so
// red is the high one of the three used bytes.
constexpr uint32_t background = 0x0026313B;
constexpr uint32_t selectedColour = 0x0000EAC5;
constexpr uint32_t includedColour = 0x0037A7EF;
constexpr uint32_t excludedColour = 0x00AAAAAA;

// A photo of one colour and alpha.
Image flat(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    Image image;
    image.width = width;
    image.height = height;
    // Bytes go in as blue, green, red, alpha. photoPixel relies on this order when it puts red
    // back at bits 16 to 23.
    for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {b, g, r, a});
    return image;
}

// Gives the value a fully opaque photo pixel should have in the canvas buffer. Alpha is dropped,
// so it does not fit translucent photos, and x and y must lie inside the image because nothing
// checks them.
uint32_t photoPixel(const Image& image, int x, int y)
{
    // The cast comes before the multiplication so that the index is computed in size_t rather than
    // int.
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

class PaintTest : public AppTest {
protected:
    // A small canvas keeps the buffers short.
    void canvasSize(int width, int height) { shell.canvasPlace = {8, 77, width, height}; }
    // Sets the checkbox state and sends no command. The tests then expect the next paintCanvas to
    // pick it up, so painting has to read the control itself.
    void tick(int32_t id, bool on) { shell.control(id).check = on ? CheckState::Checked : CheckState::Unchecked; }
};

TEST_F(PaintTest, CanvasWithoutAreaPaintsNothing)
{
    show(fixtures::photo(10, 10));
    // One side zero, the other side zero, and both negative: each must end before a buffer is
    // shown or anything is drawn.
    for (const qln::Size size : {qln::Size{0, 40}, qln::Size{60, 0}, qln::Size{-5, -5}}) {
        canvasSize(size.width, size.height);
        const RecordingSurface surface = shell.paintCanvas();
        EXPECT_EQ(surface.buffersShown, 0);
        EXPECT_TRUE(surface.order.empty());
    }
}

TEST_F(PaintTest, WithoutPhotoOnlyTheBackgroundAndTheHint)
{
    canvasSize(60, 40);
    // Fills in everything that could be drawn over a photo, namely an object, a polygon, a
    // reference outline and a running rectangle drag, to prove that a missing photo suppresses
    // them all.
    app->teeth.push_back(fixtures::block({0, 0, 5, 5}, 1));
    app->vertices = {{1, 1}, {5, 5}};
    app->reference = {{{0, 0}, {9, 0}, {9, 9}}};
    app->showReference = true;
    app->tool = Tool::Rectangle;
    app->dragging = true;
    const RecordingSurface surface = shell.paintCanvas();
    ASSERT_EQ(surface.bufferSize.width, 60);
    ASSERT_EQ(surface.bufferSize.height, 40);
    // Counting the whole buffer catches a stray mask pixel anywhere, not just at chosen spots.
    EXPECT_EQ(std::count(surface.buffer.begin(), surface.buffer.end(), background), 60 * 40);
    ASSERT_EQ(surface.texts.size(), 1u);
    EXPECT_TRUE(surface.texts[0].centred);
    EXPECT_EQ(surface.texts[0].text, "Откройте фотографию или выберите демо");
    EXPECT_EQ(surface.texts[0].area.width, 60);
    EXPECT_EQ(surface.texts[0].area.height, 40);
    EXPECT_EQ(surface.texts[0].colour, (Rgb{255, 255, 255}));
    EXPECT_FALSE(surface.texts[0].background);
    EXPECT_EQ(surface.texts[0].font, app->font);
    EXPECT_TRUE(surface.polylines.empty());
}

TEST_F(PaintTest, PhotoIsSampledNearestNeighbourUnderTheView)
{
    canvasSize(60, 40);
    const Image photo = fixtures::photo(4, 3);
    show(photo, 10.0, 5.0, 7.0);
    const RecordingSurface magnified = shell.paintCanvas();
    struct Spot {
        int cx, cy;
        int px, py;  // -1: background
    };
    // At zoom 10 and offset (5, 7) the 4 x 3 photo covers columns 5 to 44 and rows 7 to 36. Column
    // 14 gives (14 - 5) / 10 = 0.9, so image column 0, while 15 gives exactly 1. Column 45 gives
    // 4, one past the last image column.
    const Spot spots[] = {
        {5, 7, 0, 0},   {14, 16, 0, 0}, {15, 7, 1, 0},  {44, 36, 3, 2},  {4, 7, -1, -1},
        {45, 7, -1, -1}, {5, 6, -1, -1}, {5, 37, -1, -1}, {59, 39, -1, -1},
    };
    for (const Spot& s : spots) {
        const uint32_t expected = s.px < 0 ? background : photoPixel(photo, s.px, s.py);
        EXPECT_EQ(magnified.pixel(s.cx, s.cy), expected) << s.cx << "," << s.cy;
    }

    // Larger than the canvas at zoom 1: the top-left part fills it.
    const Image large = fixtures::photo(100, 80);
    show(large);
    const RecordingSurface cut = shell.paintCanvas();
    EXPECT_EQ(cut.pixel(0, 0), photoPixel(large, 0, 0));
    EXPECT_EQ(cut.pixel(59, 39), photoPixel(large, 59, 39));

    // A fractional offset: the column under the photo's left edge is covered
    // and maps to column 0, the one before it stays background.
    show(large, 1.0, 2.5, 0.0);
    const RecordingSurface shifted = shell.paintCanvas();
    EXPECT_EQ(shifted.pixel(1, 0), background);
    EXPECT_EQ(shifted.pixel(2, 0), photoPixel(large, 0, 0));
    EXPECT_EQ(shifted.pixel(3, 0), photoPixel(large, 0, 0));
    EXPECT_EQ(shifted.pixel(4, 0), photoPixel(large, 1, 0));
}

TEST_F(PaintTest, TransparencyShowsACheckerboardFixedToTheCanvas)
{
    canvasSize(60, 40);
    // Full transparency leaves just the checkerboard visible. The offset of 3 tells the two
    // possible anchors apart: cells 12 pixels wide change at canvas column 12, whereas a pattern
    // tied to the photo would change at 15.
    show(flat(100, 100, 10, 20, 30, 0), 1.0, 3.0, 0.0);
    const RecordingSurface clear = shell.paintCanvas();
    struct Spot {
        int cx, cy;
        uint32_t expected;
    };
    const Spot spots[] = {
        {3, 0, 0x00DCDCDC},  {11, 11, 0x00DCDCDC}, {12, 0, 0x00B4B4B4}, {5, 12, 0x00B4B4B4},
        {12, 12, 0x00DCDCDC}, {2, 0, background},
    };
    for (const Spot& s : spots) EXPECT_EQ(clear.pixel(s.cx, s.cy), s.expected) << s.cx << "," << s.cy;

    // Alpha 128 mixes the colour with the cell: (v x 128 + 127 x 220) div 255.
    show(flat(100, 100, 200, 100, 0, 128), 1.0, 0.0, 0.0);
    const RecordingSurface half = shell.paintCanvas();
    // Red gives (200 x 128 + 127 x 220) / 255 = 209.96 and must come out as 209, so the division
    // truncates and rounding would fail here.
    EXPECT_EQ(half.pixel(0, 0), 0x00D19F6Du);   // 209, 159, 109 over 220
    EXPECT_EQ(half.pixel(12, 0), 0x00BE8B59u);  // 190, 139, 89 over 180
}

TEST_F(PaintTest, BrighteningChangesOnlyThePhoto)
{
    canvasSize(30, 10);
    Image greys = flat(3, 1, 0, 0, 0);
    for (int x = 0; x < 3; ++x) {
        const uint8_t v = x == 0 ? 0 : x == 1 ? 128 : 255;
        // Writes blue, green and red but not the fourth byte, so the pixels stay opaque and no
        // checkerboard mixes in.
        std::fill_n(&greys.pixels[x * 4], 3, v);
    }
    // Zoom 10 turns the three pixels into bands ten columns wide, and columns 5, 15 and 25 fall in
    // their middles.
    show(greys, 10.0);
    tick(134, false);
    const RecordingSurface plain = shell.paintCanvas();
    EXPECT_EQ(plain.pixel(5, 5), 0x00000000u);
    EXPECT_EQ(plain.pixel(15, 5), 0x00808080u);
    EXPECT_EQ(plain.pixel(25, 5), 0x00FFFFFFu);
    tick(134, true);
    const RecordingSurface bright = shell.paintCanvas();
    EXPECT_EQ(bright.pixel(5, 5), 0x00000000u);
    EXPECT_EQ(bright.pixel(15, 5), 0x00ADADADu);  // 128 becomes 173
    EXPECT_EQ(bright.pixel(25, 5), 0x00FFFFFFu);
    EXPECT_EQ(app->image.pixels[4], 128);  // the photo itself is unchanged

    // A mask over the brightened photo: its rim keeps the exact colour, its
    // interior tints the brightened pixel.
    show(flat(10, 10, 128, 128, 128), 1.0);
    app->teeth.push_back(fixtures::block({2, 2, 5, 5}, 1));
    // -1 matches no index, so the block takes the included colour rather than the selected one.
    app->selected = -1;
    const RecordingSurface tinted = shell.paintCanvas();
    EXPECT_EQ(tinted.pixel(2, 2), includedColour);
    // The included colour is 55, 167, 239 and the brightened grey is 173, giving 133, 171 and 195.
    // Tinting before brightening would give other values. The checkbox is still on from the step
    // above.
    EXPECT_EQ(tinted.pixel(4, 4), ((55u + 2 * 173) / 3 << 16) | ((167u + 2 * 173) / 3 << 8) | (239u + 2 * 173) / 3);
}

TEST_F(PaintTest, BrighteningRoundsToTheNearestLevel)
{
    // 255 x (i / 255)^0.56, nearest integer: 1 gives 11.45, 2 gives 16.88, 200 gives 222.56.
    struct Case {
        uint8_t level;
        uint8_t shown;
    };
    const Case cases[] = {{0, 0},    {1, 11},   {2, 17},   {10, 42},  {64, 118},
                          {128, 173}, {200, 223}, {250, 252}, {255, 255}};
    const int count = static_cast<int>(std::size(cases));
    // One canvas column per case at zoom 1, so column x shows case x directly.
    canvasSize(count, 1);
    Image levels = flat(count, 1, 0, 0, 0);
    for (int x = 0; x < count; ++x) {
        // The channels get different levels to show that each is brightened by its own value. A
        // curve applied to a common brightness would shift green and red along with blue.
        levels.pixels[x * 4] = cases[x].level;          // blue
        levels.pixels[x * 4 + 1] = cases[x].level / 2;  // green
        levels.pixels[x * 4 + 2] = 0;                   // red
    }
    show(levels);
    tick(134, true);
    const RecordingSurface bright = shell.paintCanvas();
    for (int x = 0; x < count; ++x) {
        EXPECT_EQ(bright.pixel(x, 0) & 0xFF, cases[x].shown) << int(cases[x].level);
        EXPECT_EQ(bright.pixel(x, 0) >> 16, 0u) << int(cases[x].level);
    }
    EXPECT_EQ((bright.pixel(1, 0) >> 8) & 0xFF, 0u);    // green 0 stays 0
    // Column 6 holds level 200, so its green is 100. The result 150.97 has to round up to 151.
    EXPECT_EQ((bright.pixel(6, 0) >> 8) & 0xFF, 151u);  // green 100: 150.97
}

// The rim takes the plain colour and the interior a one-third tint. Selection outranks exclusion,
// as the last case shows. For the included colour over grey 90, red is (55 + 180) / 3 = 78, or
// 0x4E.
TEST_F(PaintTest, MaskColourTintAndRim)
{
    struct Case {
        const char* name;
        bool selected;
        bool included;
        uint32_t rim;
        uint32_t interior;  // (colour + 2 x 90) div 3 per channel
    };
    const Case cases[] = {
        {"included", false, true, includedColour, 0x004E738B},
        {"excluded", false, false, excludedColour, 0x00747474},
        {"selected", true, true, selectedColour, 0x003C8A7D},
        {"selected while excluded", true, false, selectedColour, 0x003C8A7D},
    };
    canvasSize(20, 20);
    for (const Case& c : cases) {
        show(flat(20, 20, 90, 90, 90));
        // The first object is there to take the selection when the second must not have it. The
        // tested block spans columns and rows 4 to 9, so columns 3 and 10 are the nearest
        // untouched ones.
        app->teeth = {fixtures::block({0, 0, 1, 1}, 1), fixtures::block({4, 4, 6, 6}, 2)};
        app->teeth[1].included = c.included;
        // The selection is an index into teeth, not an id: index 1 is the object with id 2.
        app->selected = c.selected ? 1 : 0;
        const RecordingSurface s = shell.paintCanvas();
        for (const auto& [x, y] : {std::pair{4, 4}, std::pair{9, 9}, std::pair{4, 7}, std::pair{7, 9}})
            EXPECT_EQ(s.pixel(x, y), c.rim) << c.name << " rim " << x << "," << y;
        for (const auto& [x, y] : {std::pair{5, 5}, std::pair{8, 8}, std::pair{5, 8}})
            EXPECT_EQ(s.pixel(x, y), c.interior) << c.name << " interior " << x << "," << y;
        EXPECT_EQ(s.pixel(3, 4), 0x005A5A5Au) << c.name;
        EXPECT_EQ(s.pixel(10, 4), 0x005A5A5Au) << c.name;
    }
}

TEST_F(PaintTest, RimFollowsTheMaskAndTheZoom)
{
    canvasSize(40, 40);
    // A hole and a mask byte of 1: the hole shows the photo and is ringed by rim.
    qln::Tooth ring = fixtures::block({0, 0, 5, 5}, 1);
    // Mask bytes run row by row across the box width, so this is the pixel at column 2, row 2.
    ring.mask[2 * 5 + 2] = 0;
    ring.mask[0] = 1;
    show(flat(10, 10, 90, 90, 90));
    app->teeth = {ring};
    const RecordingSurface holed = shell.paintCanvas();
    EXPECT_EQ(holed.pixel(2, 2), 0x005A5A5Au);
    EXPECT_EQ(holed.pixel(0, 0), includedColour);
    EXPECT_EQ(holed.pixel(1, 2), includedColour);
    EXPECT_EQ(holed.pixel(2, 1), includedColour);
    // This pixel touches the hole at a corner and is still interior, so the rim test looks along
    // rows and columns but not diagonally.
    EXPECT_EQ(holed.pixel(1, 1), 0x004E738Bu);

    // Zoom 4: the rim is one image pixel, four canvas pixels wide.
    show(flat(10, 10, 90, 90, 90), 4.0);
    // Image columns 2 to 4 become canvas columns 8 to 19, and canvas row 13 falls in image row 3,
    // the middle one. The block's rim is thus columns 8 to 11 and 16 to 19, with 12 to 15 inside.
    app->teeth = {fixtures::block({2, 2, 3, 3}, 1)};
    const RecordingSurface near = shell.paintCanvas();
    for (const int x : {8, 11, 16, 19}) EXPECT_EQ(near.pixel(x, 13), includedColour) << x;
    for (const int x : {12, 15}) EXPECT_EQ(near.pixel(x, 13), 0x004E738Bu) << x;
    EXPECT_EQ(near.pixel(7, 13), 0x005A5A5Au);
    EXPECT_EQ(near.pixel(20, 13), 0x005A5A5Au);

    // Zoom 0.25: the rim test looks four image pixels away.
    show(flat(80, 80, 90, 90, 90), 0.25);
    // Canvas columns 0 to 3 sample image columns 0, 4, 8 and 12. Four pixels away from them,
    // column 0 reaches -4 and column 3 reaches 16, both outside the block, while columns 1 and 2
    // stay within it.
    app->teeth = {fixtures::block({0, 0, 16, 16}, 1)};
    const RecordingSurface far = shell.paintCanvas();
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx) {
            const bool interior = cx >= 1 && cx <= 2 && cy >= 1 && cy <= 2;
            EXPECT_EQ(far.pixel(cx, cy), interior ? 0x004E738Bu : includedColour) << cx << "," << cy;
        }
    EXPECT_EQ(far.pixel(4, 0), 0x005A5A5Au);
}

TEST_F(PaintTest, RimWidthIsTruncated)
{
    // Zoom 0.4: the rim test looks trunc(2.5) = 2 image pixels away, so canvas
    // column 1 (image column 2) of a 20-pixel block is interior.
    canvasSize(20, 20);
    show(flat(100, 100, 90, 90, 90), 0.4);
    app->teeth = {fixtures::block({0, 0, 20, 20}, 1)};
    const RecordingSurface s = shell.paintCanvas();
    for (int cx = 0; cx < 8; ++cx) {
        // Column 0 looks at image column -2 and is rim. Column 7 samples 17 and looks at 19, still
        // inside, so the block has no rim on its right. A distance of 3 would make both column 1
        // and column 7 rim.
        const bool interior = cx >= 1;  // image columns 2, 5, 7, 10, 12, 15, 17
        EXPECT_EQ(s.pixel(cx, 4), interior ? 0x004E738Bu : includedColour) << cx;
    }
    EXPECT_EQ(s.pixel(8, 4), 0x005A5A5Au);
}

TEST_F(PaintTest, HalfPixelOffsetCoversTheEdgeColumnsAndRows)
{
    // The photo starts and ends in the middle of canvas pixels 0 and 10: both
    // are covered, and so are they by a mask filling the photo.
    canvasSize(12, 12);
    // Canvas pixel 0 gives -0.5, which truncates to image pixel 0, and pixel 10 gives 9.5, so
    // image pixel 9. Pixel 11 gives 10.5 and is past the end, so ten image pixels cover eleven
    // canvas pixels.
    show(flat(10, 10, 90, 90, 90), 1.0, 0.5, 0.5);
    const RecordingSurface bare = shell.paintCanvas();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 0}, std::pair{0, 10}, std::pair{10, 10}})
        EXPECT_EQ(bare.pixel(x, y), 0x005A5A5Au) << x << "," << y;
    EXPECT_EQ(bare.pixel(11, 5), background);
    EXPECT_EQ(bare.pixel(5, 11), background);

    app->teeth = {fixtures::block({0, 0, 10, 10}, 1)};
    const RecordingSurface masked = shell.paintCanvas();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 0}, std::pair{0, 10}, std::pair{10, 10}, std::pair{0, 5}})
        EXPECT_EQ(masked.pixel(x, y), includedColour) << x << "," << y;
    EXPECT_EQ(masked.pixel(5, 5), 0x004E738Bu);
    EXPECT_EQ(masked.pixel(11, 11), background);
}

TEST_F(PaintTest, MasksOutsideTheViewEmptyOrSwitchedOff)
{
    canvasSize(20, 20);
    const Image photo = flat(100, 100, 90, 90, 90);
    // Canvas column 0 now shows image column 50. The block at 60 lands on columns 10 to 13 and
    // changes 4 x 4 = 16 pixels, while the one at 10 would begin at column -40.
    show(photo, 1.0, -50.0, 0.0);
    qln::Tooth empty;
    empty.id = 3;
    app->teeth = {fixtures::block({10, 10, 5, 5}, 1), empty, fixtures::block({60, 2, 4, 4}, 2)};
    app->selected = -1;
    const RecordingSurface s = shell.paintCanvas();
    // The first object lies left of the view, the empty one has no area.
    EXPECT_EQ(std::count(s.buffer.begin(), s.buffer.end(), 0x005A5A5Au), 20 * 20 - 16);
    EXPECT_EQ(s.pixel(10, 2), includedColour);

    tick(117, false);
    const RecordingSurface off = shell.paintCanvas();
    EXPECT_EQ(std::count(off.buffer.begin(), off.buffer.end(), 0x005A5A5Au), 20 * 20);
    // Three objects give three text calls, including the one left of the view and the one without
    // a box.
    EXPECT_EQ(off.texts.size(), 3u);  // names do not depend on the masks
}

TEST_F(PaintTest, LaterObjectsAreDrawnOverEarlierOnes)
{
    canvasSize(20, 20);
    show(flat(20, 20, 90, 90, 90));
    app->teeth = {fixtures::block({0, 0, 8, 8}, 1), fixtures::block({4, 4, 8, 8}, 2)};
    app->teeth[1].included = false;
    app->selected = -1;
    const RecordingSurface s = shell.paintCanvas();
    EXPECT_EQ(s.pixel(4, 5), excludedColour);  // the later object's rim over the earlier one's interior
    // Both interiors: the later tint goes over the earlier one.
    EXPECT_EQ(s.pixel(6, 6), ((170u + 2 * 0x4E) / 3 << 16) | ((170u + 2 * 0x73) / 3 << 8) | (170u + 2 * 0x8B) / 3);
}

TEST_F(PaintTest, NamesOutlinesPolygonAndRubberBand)
{
    canvasSize(200, 200);
    // The offset of 1.5 makes the x positions end in .5, so the expected coordinates tell
    // truncation from rounding.
    show(fixtures::photo(60, 60), 2.0, 1.5, 3.0);
    qln::Tooth numbered = fixtures::block({10, 20, 7, 5}, 3);
    numbered.fdi = 21;
    qln::Tooth excluded = fixtures::block({0, 0, 2, 2}, 7);
    excluded.included = false;
    app->teeth = {numbered, excluded};
    // The second outline has no points and must add no polyline, which is why three are expected
    // and not four.
    app->reference = {{{0, 0}, {10, 0}, {10, 10}}, {}};
    app->showReference = true;
    app->vertices = {{5, 5}, {20, 5}};
    app->tool = Tool::Rectangle;
    app->dragging = true;
    // The drag runs up and to the left. The rectangle keeps the start as its first corner instead
    // of sorting the corners, as the expected points show.
    app->dragStart = {30, 40};
    app->dragLast = {10, 12};

    const RecordingSurface s = shell.paintCanvas();
    // The buffer comes first because showing it later would cover the texts and lines.
    EXPECT_EQ(s.order, (std::vector<std::string>{"buffer", "text", "text", "polyline", "polyline", "polyline"}));
    ASSERT_EQ(s.texts.size(), 2u);
    EXPECT_EQ(s.texts[0].text, "21 (T003)");
    // Half of the box width 7 must stay 3.5: (10 + 3.5) x 2 + 1.5 = 28.5 gives 28, whereas
    // whole-number halving would give 27.
    EXPECT_EQ(s.texts[0].area.x, 28);  // trunc((10 + 3.5) x 2 + 1.5): the text starts at the box centre
    EXPECT_EQ(s.texts[0].area.y, 48);  // trunc((20 + 2.5) x 2 + 3)
    EXPECT_FALSE(s.texts[0].centred);
    EXPECT_EQ(s.texts[0].colour, (Rgb{255, 255, 255}));
    EXPECT_EQ(s.texts[0].background, (Rgb{35, 45, 55}));
    EXPECT_EQ(s.texts[1].text, "T007");

    ASSERT_EQ(s.polylines.size(), 3u);
    const auto& outline = s.polylines[0];
    EXPECT_TRUE(outline.closed);
    EXPECT_EQ(outline.colour, (Rgb{255, 213, 50}));
    EXPECT_EQ(outline.penWidth, 2);
    ASSERT_EQ(outline.points.size(), 3u);
    EXPECT_EQ(outline.points[1].x, 21);  // trunc(2 x 10 + 1.5)
    EXPECT_EQ(outline.points[1].y, 3);
    const auto& polygon = s.polylines[1];
    EXPECT_FALSE(polygon.closed);
    EXPECT_EQ(polygon.colour, (Rgb{255, 255, 255}));
    ASSERT_EQ(polygon.points.size(), 2u);
    EXPECT_EQ(polygon.points[0].x, 11);
    EXPECT_EQ(polygon.points[0].y, 13);
    const auto& band = s.polylines[2];
    EXPECT_TRUE(band.closed);
    ASSERT_EQ(band.points.size(), 4u);
    const int xs[] = {61, 21, 21, 61};
    const int ys[] = {83, 83, 27, 27};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(band.points[i].x, xs[i]) << i;
        EXPECT_EQ(band.points[i].y, ys[i]) << i;
    }

    // Switched off, empty or not dragging with the rectangle: nothing of them.
    app->showReference = false;
    app->vertices.clear();
    // The drag flag is left on, so the missing rectangle shows that the tool matters as well.
    app->tool = Tool::BrushAdd;
    tick(118, false);
    const RecordingSurface bare = shell.paintCanvas();
    EXPECT_EQ(bare.order, (std::vector<std::string>{"buffer"}));
}

TEST(ToothName, Formats)
{
    struct Case {
        int id;
        int fdi;
        const char* name;
    };
    // An fdi of 0 leaves just the id. The id is padded to three digits but never cut, so 1234
    // keeps all four.
    const Case cases[] = {{7, 0, "T007"}, {1234, 0, "T1234"}, {3, 21, "21 (T003)"}, {1, 85, "85 (T001)"}};
    for (const Case& c : cases) {
        qln::Tooth tooth;
        tooth.id = c.id;
        tooth.fdi = c.fdi;
        EXPECT_EQ(App::toothName(tooth), c.name);
    }
}

TEST_F(PaintTest, FittingCentresThePhoto)
{
    struct Case {
        int width, height;
        int canvasWidth, canvasHeight;
        double zoom, offsetX, offsetY;
    };
    // The zoom is the smaller of the two side ratios, and half the leftover space becomes the
    // offset. In the first case min(10, 16) = 10, leaving (800 - 500) / 2 = 150 above. In the
    // second, 388 / 100000 is raised to the floor of 0.01, so the photo is 1000 wide and
    // overhangs: (388 - 1000) / 2 = -306.
    const Case cases[] = {
        {100, 50, 1000, 800, 10.0, 0.0, 150.0},
        {100000, 100, 388, 100, 0.01, -306.0, 49.5},
        {400, 400, 874, 651, 651.0 / 400, (874 - 651) * 0.5, 0.0},
    };
    for (const Case& c : cases) {
        canvasSize(c.canvasWidth, c.canvasHeight);
        // Only the size of the photo matters here.
        app->image.width = c.width;
        app->image.height = c.height;
        const int before = shell.canvasInvalidations();
        app->onCommand(controlId::fit, 0);
        EXPECT_DOUBLE_EQ(app->zoom, c.zoom) << c.width;
        EXPECT_DOUBLE_EQ(app->offsetX, c.offsetX) << c.width;
        EXPECT_DOUBLE_EQ(app->offsetY, c.offsetY) << c.width;
        // Exactly one repaint request per fit, counted from before the command because the counter
        // keeps running across cases.
        EXPECT_EQ(shell.canvasInvalidations(), before + 1);
    }
    // An empty photo has no size to fit, so the zoom must stay as it was.
    app->image = {};
    app->zoom = 3.0;
    app->fitPhoto();
    EXPECT_EQ(app->zoom, 3.0);
}

}  // namespace
