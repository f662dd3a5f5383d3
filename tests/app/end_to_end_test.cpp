// One photo from opening to export, driven through the window-system seam the
// way a user drives the program.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app.h"
#include "core/crop.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"
#include "support/codec_probe.h"

namespace {

using fixtures::readBytes;
using fixtures::TempDir;
using qln::test::FakeShell;

// Spelled out as exact bytes, with the UTF-8 byte order mark in front, so a change to the
// program's own header shows up as a mismatch.
const std::string header = "\xEF\xBB\xBF"
                           "object_id,fdi,reviewed,source,confidence,x,y,width,height,file,status\n";

std::filesystem::path onlyExportFolder(const std::filesystem::path& parent)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(parent)) found.push_back(entry.path());
    // EXPECT_EQ lets the test run on after a wrong count, so the return has to cope with an empty
    // parent: it hands back parent itself instead of reading found[0].
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? parent : found[0];
}

TEST(EndToEnd, OpenDrawBrushNumberConfirmAndExportBothFormats)
{
    TempDir dir;
    const qln::Image original = fixtures::photo(300, 200);
    qln::writeImage(dir / "photo.png", original, false, 95);
    std::filesystem::create_directories(dir / "png");
    std::filesystem::create_directories(dir / "jpeg");

    FakeShell shell;
    shell.folder = dir.path();
    // Declared after shell and therefore destroyed before it, which matters because the App is
    // built on a reference to that shell.
    auto app = shell.start();
    shell.openFileResults.push_back(dir / "photo.png");
    shell.press(controlId::open);
    ASSERT_TRUE(app->hasPhoto());
    ASSERT_EQ(app->image.pixels, original.pixels);

    // Canvas point at the centre of an image pixel.
    const auto canvasX = [&](int x) { return static_cast<int32_t>(std::floor(app->offsetX + app->zoom * (x + 0.5))); };
    // Both lambdas read offset and zoom at the moment of the call. With offsetY 10 and zoom 2,
    // image row 40 gives 10 + 2 * 40.5 = 91.
    const auto canvasY = [&](int y) { return static_cast<int32_t>(std::floor(app->offsetY + app->zoom * (y + 0.5))); };

    shell.press(controlId::polygon);
    const qln::Point corners[] = {{50, 40}, {150, 40}, {150, 140}, {50, 140}};
    for (const qln::Point& p : corners) {
        app->onLeftDown(canvasX(p.x), canvasY(p.y), {});
        app->onLeftUp(canvasX(p.x), canvasY(p.y));
    }
    // The double click on the last corner closes the outline: the pending vertices are gone and
    // one object exists.
    app->onLeftDoubleClick(canvasX(50), canvasY(140));
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_TRUE(app->vertices.empty());
    const qln::Rect drawn = app->teeth[0].box;
    EXPECT_NEAR(drawn.x, 50, 1);
    EXPECT_NEAR(drawn.x + drawn.width, 150, 1);
    EXPECT_EQ(app->teeth[0].id, 1);

    // Paint a bulge on the right side.
    shell.press(controlId::brushAdd);
    shell.type(controlId::radius, "8");
    app->onLeftDown(canvasX(155), canvasY(90), {});
    app->onMouseMove(canvasX(170), canvasY(90), qln::test::leftHeld);
    app->onLeftUp(canvasX(170), canvasY(90));
    const qln::Tooth& brushed = app->teeth[0];
    // The stroke ends at x 170 with radius 8, so the box has to reach at least 170 + 8 = 178.
    EXPECT_GE(brushed.box.x + brushed.box.width, 178);
    EXPECT_TRUE(qln::contains(brushed, 168, 90));
    // This point lies inside the grown box but 45 rows away from the stroke, so it shows that the
    // mask was extended and not the whole box filled.
    EXPECT_FALSE(qln::contains(brushed, 168, 45));

    shell.type(controlId::fdiField, "11");
    shell.press(controlId::assignFdi);
    shell.press(controlId::confirm);
    ASSERT_EQ(app->teeth[0].fdi, 11);
    ASSERT_TRUE(app->teeth[0].reviewed);
    EXPECT_TRUE(shell.messageBoxes.empty());
    // A copy, so the expected row and crop keep the object's state from before the two exports.
    const qln::Tooth tooth = app->teeth[0];
    // Both manifests share this row up to the file name. The confidence field is empty because the
    // object was drawn by hand.
    const std::string line = "1,11,1,manual,," + std::to_string(tooth.box.x) + "," + std::to_string(tooth.box.y) + "," +
                             std::to_string(tooth.box.width) + "," + std::to_string(tooth.box.height) + ",";

    // PNG with transparency.
    shell.folderResults = {dir / "png"};
    shell.press(controlId::exportAll);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Information);
    EXPECT_FALSE(app->dirty);
    const std::filesystem::path pngFolder = onlyExportFolder(dir / "png");
    EXPECT_EQ(readBytes(pngFolder / "manifest.csv"), header + line + "tooth-FDI-11.png,ok\n");
    const qln::Image png = qln::readImage(pngFolder / "tooth-FDI-11.png");
    // No margin was typed, so the expected crop uses 5, the percentage in force when the panel is
    // left alone.
    const qln::Image expected = qln::crop(original, tooth, 5, false, {255, 255, 255});
    EXPECT_EQ(png.width, expected.width);
    EXPECT_EQ(png.height, expected.height);
    EXPECT_EQ(png.pixels, expected.pixels);

    // JPEG on black.
    shell.choose(controlId::format, 1);
    shell.choose(controlId::background, 1);
    // A second parent folder keeps onlyExportFolder's count at one for this export too.
    shell.folderResults = {dir / "jpeg"};
    shell.press(controlId::exportAll);
    ASSERT_EQ(shell.messageBoxes.size(), 2u);
    EXPECT_EQ(shell.messageBoxes[1].icon, qln::Icon::Information);
    const std::filesystem::path jpegFolder = onlyExportFolder(dir / "jpeg");
    EXPECT_EQ(readBytes(jpegFolder / "manifest.csv"), header + line + "tooth-FDI-11.jpg,ok\n");
    const qln::Image jpeg = qln::readImage(jpegFolder / "tooth-FDI-11.jpg");
    EXPECT_EQ(jpeg.width, expected.width);
    EXPECT_EQ(jpeg.height, expected.height);
    // The crop's top-left corner lies outside the mask: black (near black where the
    // encoder ignores the quality option and writes at its default).
    const int ceiling = fixtures::platformHonoursJpegQuality() ? 12 : 32;
    for (int k = 0; k < 3; ++k) EXPECT_LT(jpeg.pixels[k], ceiling);
    // JPEG carries no alpha channel, so the picture has to come back opaque.
    EXPECT_EQ(jpeg.pixels[3], 255);
    // A default-constructed iterator is the end of the range. The two entries are the picture and
    // the manifest, with no temporary file left over.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(jpegFolder), std::filesystem::directory_iterator()), 2);
}

}  // namespace
