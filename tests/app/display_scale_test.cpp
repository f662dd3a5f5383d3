// The program at a display scale other than 100 %: the window, its minimum, the
// GUI font, the panel, the demo picker's rows, the canvas lines and the preview
// are sized by the window's DPI, and a change of DPI takes the suggested
// rectangle, new fonts and a new layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/annotations.h"
#include "app/app.h"
#include "app/pictures.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using qln::Rect;
using qln::Size;
using qln::test::FakeShell;

// Every control and the canvas where the layout of a 96-DPI window puts them for
// the client 1184 x 761, each length scaled by dpi / 96; the side panel and the
// status line keep their distances from the right and bottom edges.
struct Scene {
    FakeShell shell;
    std::unique_ptr<App> app;
    explicit Scene(int32_t dpi, Size client)
    {
        shell.dpi = dpi;
        shell.windowClient = client;
        app = shell.start();
    }
};

void expectFontEverywhere(const FakeShell& shell, qln::Handle font, const std::string& label)
{
    for (const auto& c : shell.controls) EXPECT_EQ(c.font, font) << label << " id " << c.id;
}

TEST(DisplayScale, WindowFontsPanelAndPickerAtEachScale)
{
    struct Case {
        int32_t dpi;
        Size window, minimum;
        int32_t field, row;
        Size client;
        Rect open, fit, brighten, canvas, objects, fdi, remove, quality, status;
    };
    // 120 DPI: 1.25 times, rounded to the nearest pixel, halves up (27 x 1.25 = 33.75 -> 34,
    // the side panel's 290 x 1.25 = 362.5 -> 363 from the right edge).
    const Case cases[] = {
        {96, {1200, 820}, {1024, 680}, 22, 66, {1184, 761},
         {8, 8, 100, 27}, {303, 8, 75, 27}, {881, 41, 88, 27}, {8, 77, 874, 651}, {894, 77, 282, 381},
         {894, 465, 70, 26}, {1035, 527, 141, 26}, {977, 643, 75, 26}, {8, 733, 1168, 23}},
        {120, {1500, 1025}, {1280, 850}, 28, 83, {1480, 951},
         {10, 10, 125, 34}, {379, 10, 94, 34}, {1101, 51, 110, 34}, {10, 96, 1092, 813}, {1117, 96, 353, 476},
         {1117, 581, 88, 33}, {1293, 658, 176, 33}, {1221, 803, 94, 33}, {10, 916, 1460, 29}},
        {144, {1800, 1230}, {1536, 1020}, 33, 99, {1776, 1142},
         {12, 12, 150, 41}, {455, 12, 112, 41}, {1322, 62, 132, 41}, {12, 116, 1311, 977}, {1341, 116, 423, 572},
         {1341, 698, 105, 39}, {1552, 791, 211, 39}, {1466, 965, 113, 39}, {12, 1100, 1752, 35}},
        {192, {2400, 1640}, {2048, 1360}, 44, 132, {2368, 1522},
         {16, 16, 200, 54}, {606, 16, 150, 54}, {1762, 82, 176, 54}, {16, 154, 1748, 1302}, {1788, 154, 564, 762},
         {1788, 930, 140, 52}, {2070, 1054, 282, 52}, {1954, 1286, 150, 52}, {16, 1466, 2336, 46}},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.dpi) + " DPI";
        Scene scene(c.dpi, c.client);
        const FakeShell& shell = scene.shell;
        EXPECT_EQ(scene.app->dpi, c.dpi) << label;
        EXPECT_EQ(shell.windowSize.width, c.window.width) << label;
        EXPECT_EQ(shell.windowSize.height, c.window.height) << label;
        EXPECT_EQ(scene.app->onMinimumSize().width, c.minimum.width) << label;
        EXPECT_EQ(scene.app->onMinimumSize().height, c.minimum.height) << label;
        EXPECT_EQ(scene.app->onMeasureItem(controlId::demoPicker), c.row) << label;
        EXPECT_EQ(shell.control(controlId::demoPicker).fieldHeight, c.field) << label;
        EXPECT_EQ(shell.control(controlId::demoPicker).itemHeight, c.row) << label;
        EXPECT_EQ(shell.control(controlId::demoPicker).listWidth, 240 * c.dpi / 96) << label;
        expectFontEverywhere(shell, FakeShell::fontFor(c.dpi), label);
        EXPECT_EQ(scene.app->font, FakeShell::fontFor(c.dpi)) << label;
        const struct {
            int32_t id;
            Rect expected;
        } places[] = {
            {controlId::open, c.open},         {controlId::fit, c.fit},       {controlId::brighten, c.brighten},
            {0, c.canvas},                     {controlId::objectList, c.objects}, {controlId::fdiField, c.fdi},
            {controlId::remove, c.remove},     {controlId::quality, c.quality}, {controlId::statusLine, c.status},
        };
        for (const auto& p : places) {
            const Rect actual = p.id == 0 ? shell.canvasPlace : shell.control(p.id).place;
            EXPECT_EQ(actual.x, p.expected.x) << label << " id " << p.id;
            EXPECT_EQ(actual.y, p.expected.y) << label << " id " << p.id;
            EXPECT_EQ(actual.width, p.expected.width) << label << " id " << p.id;
            EXPECT_EQ(actual.height, p.expected.height) << label << " id " << p.id;
        }
    }
}

TEST(DisplayScale, NeighboursInARowNeverTouchAtAnyScale)
{
    // Lengths are rounded from the left edges at 96 DPI, so a gap of 5 pixels
    // there never closes up, whatever the scale.
    const int32_t rows[][12] = {
        {controlId::open, controlId::findTeeth, controlId::cancel, controlId::fit, controlId::undo, controlId::redo,
         controlId::demoPicker, controlId::previousDemo, controlId::nextDemo, controlId::reference, controlId::help, 0},
        {controlId::select, controlId::rectangle, controlId::polygon, controlId::closePolygon, controlId::brushAdd,
         controlId::brushErase, controlId::radius, controlId::masks, controlId::names, controlId::exportAll,
         controlId::brighten, 0},
    };
    for (int32_t dpi = 96; dpi <= 288; dpi += 4) {
        Scene scene(dpi, {1184 * dpi / 96, 761 * dpi / 96});
        for (const auto& row : rows) {
            for (int i = 0; row[i + 1] != 0; ++i) {
                const Rect left = scene.shell.control(row[i]).place;
                const Rect right = scene.shell.control(row[i + 1]).place;
                EXPECT_GE(right.x - (left.x + left.width), dpi * 5 / 96) << dpi << " DPI, ids " << row[i] << " "
                                                                         << row[i + 1];
            }
        }
    }
}

TEST(DisplayScale, CanvasLinesDemoRowsAndPreviewAtTheScale)
{
    Scene scene(192, {2368, 1522});
    App& app = *scene.app;
    app.image = fixtures::photo(1000, 600);
    app.tool = Tool::Polygon;
    app.vertices = {{10, 10}, {200, 10}, {200, 100}};
    const auto drawn = scene.shell.paintCanvas();
    ASSERT_EQ(drawn.polylines.size(), 1u);
    EXPECT_EQ(drawn.polylines[0].penWidth, 4);
    ASSERT_FALSE(drawn.texts.empty() && drawn.polylines.empty());

    // A row of the open picker: the thumbnail in its corner, the text beside it.
    app.thumbnails.assign(10, fixtures::photo(112, 64));
    qln::test::RecordingItemSurface item;
    app.drawDemo({.index = 3, .selected = false, .inField = false, .area = {0, 132, 310, 132}, .surface = &item});
    ASSERT_EQ(item.pictures.size(), 1u);
    EXPECT_EQ(item.pictures[0].x, 4);
    EXPECT_EQ(item.pictures[0].y, 134);
    ASSERT_EQ(item.texts.size(), 1u);
    EXPECT_EQ(item.texts[0].area.x, 228);
    EXPECT_EQ(item.texts[0].area.width, 310 - 228);

    // The preview looks as large as at 96 DPI: twice the pixels.
    app.teeth = {fixtures::block({100, 100, 800, 400}, 1)};
    app.selected = 0;
    scene.shell.type(controlId::margin, "10");
    app.preview();
    ASSERT_EQ(scene.shell.previews.size(), 1u);
    EXPECT_EQ(scene.shell.previews[0].size.width, 920);
    EXPECT_EQ(scene.shell.previews[0].size.height, 536);
}

TEST(DisplayScale, AChangeOfScaleTakesTheSuggestedRectangleNewFontsAndANewLayout)
{
    Scene scene(96, {1184, 761});
    FakeShell& shell = scene.shell;
    App& app = *scene.app;
    const int32_t repaints = shell.canvasInvalidations();

    struct Case {
        int32_t dpi;
        Rect suggested;
        Rect open, objects;
    };
    const Case cases[] = {
        // To a 200 % display: twice the size where the system puts it.
        {192, {300, 200, 2368, 1522}, {16, 16, 200, 54}, {1788, 154, 564, 762}},
        // Back to 150 % at the same size: the panel is laid out again all the same.
        {144, {300, 200, 2368, 1522}, {12, 12, 150, 41}, {1933, 116, 423, 952}},
        {96, {0, 0, 1184, 761}, {8, 8, 100, 27}, {894, 77, 282, 381}},
    };
    for (const Case& c : cases) {
        const std::string label = "to " + std::to_string(c.dpi) + " DPI";
        ASSERT_TRUE(app.onDpiChanged(c.dpi, c.suggested)) << label;
        EXPECT_EQ(app.dpi, c.dpi) << label;
        ASSERT_TRUE(shell.windowPlace.has_value()) << label;
        EXPECT_EQ(shell.windowPlace->x, c.suggested.x) << label;
        EXPECT_EQ(shell.windowPlace->width, c.suggested.width) << label;
        expectFontEverywhere(shell, FakeShell::fontFor(c.dpi), label);
        EXPECT_EQ(app.font, FakeShell::fontFor(c.dpi)) << label;
        EXPECT_EQ(shell.control(controlId::demoPicker).itemHeight, 66 * c.dpi / 96) << label;
        EXPECT_EQ(shell.control(controlId::demoPicker).fieldHeight, 22 * c.dpi / 96) << label;
        EXPECT_EQ(shell.control(controlId::demoPicker).listWidth, 240 * c.dpi / 96) << label;
        const Rect open = shell.control(controlId::open).place;
        EXPECT_EQ(open.x, c.open.x) << label;
        EXPECT_EQ(open.width, c.open.width) << label;
        EXPECT_EQ(open.height, c.open.height) << label;
        const Rect objects = shell.control(controlId::objectList).place;
        EXPECT_EQ(objects.x, c.objects.x) << label;
        EXPECT_EQ(objects.y, c.objects.y) << label;
        EXPECT_EQ(objects.width, c.objects.width) << label;
        EXPECT_EQ(objects.height, c.objects.height) << label;
    }
    EXPECT_GE(shell.canvasInvalidations(), repaints + 3);

    // A DPI the system cannot tell counts as 100 %; a rectangle without area is not taken.
    shell.windowPlace.reset();
    ASSERT_TRUE(app.onDpiChanged(0, {}));
    EXPECT_EQ(app.dpi, 96);
    EXPECT_FALSE(shell.windowPlace.has_value());
}

TEST(DisplayScale, DemoThumbnailsFillTheirBoxAtTheScale)
{
    // A box of 112 x 64 at 96 DPI: 168 x 96 at 144, 224 x 128 at 192; a 4:3
    // photo takes the box's height (t = 750 x 224 / 1000 = 168: 28672 / 168 = 170 wide).
    struct Case {
        int32_t width, height;
        Size box, thumb;
    };
    const Case cases[] = {
        {1000, 750, {112, 64}, {85, 64}},   {1000, 750, {168, 96}, {128, 96}},
        {1000, 750, {224, 128}, {170, 128}}, {1200, 600, {224, 128}, {224, 112}},
        {10, 1000, {224, 128}, {1, 128}},    {100000, 10, {168, 96}, {168, 1}},
    };
    for (const Case& c : cases) {
        const Size size = qln::thumbnailSize(c.width, c.height, c.box);
        EXPECT_EQ(size.width, c.thumb.width) << c.width << "x" << c.height << " in " << c.box.width;
        EXPECT_EQ(size.height, c.thumb.height) << c.width << "x" << c.height << " in " << c.box.width;
    }

    // The program's demo set, at start-up at 144 DPI and after a change to 192.
    fixtures::TempDir dir;
    std::filesystem::create_directories(dir / "demo" / "images");
    fixtures::writeBytes(dir / "demo" / "manifest.json", "{}");
    for (int number = 1; number <= 10; ++number)
        qln::writeImage(dir / "demo" / "images" / qln::demoImageName(number), fixtures::photo(1000, 750), false, 95);
    FakeShell shell;
    shell.folder = dir.path();
    shell.dpi = 144;
    std::unique_ptr<App> app = shell.start();
    ASSERT_EQ(app->thumbnails.size(), 10u);
    for (const qln::Image& small : app->thumbnails) {
        EXPECT_EQ(small.width, 128);
        EXPECT_EQ(small.height, 96);
    }
    ASSERT_TRUE(app->onDpiChanged(192, {0, 0, 2400, 1640}));
    ASSERT_EQ(app->thumbnails.size(), 10u);
    const qln::Image whole = qln::readImage(dir / "demo" / "images" / qln::demoImageName(4));
    EXPECT_EQ(app->thumbnails[3].pixels, qln::thumbnail(whole, {224, 128}).pixels);
    // The row's text begins past the box, whatever the photo's shape.
    qln::test::RecordingItemSurface item;
    app->drawDemo({.index = 3, .selected = true, .inField = false, .area = {0, 0, 480, 132}, .surface = &item});
    ASSERT_EQ(item.texts.size(), 1u);
    EXPECT_EQ(item.texts[0].area.x, 4 + 224);
}

}  // namespace
