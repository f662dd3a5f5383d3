/*
 * Checks the preview from the size it is shown at to the picture handed to the shell. The first
 * tests call the scaling and compositing functions directly with hand-worked numbers. The Preview
 * fixture then runs the application on a fake shell, which records previews instead of opening
 * windows, and compares the recorded picture with one built from the same crop and compositing
 * steps.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/pictures.h"
#include "core/crop.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using qln::test::FakeShell;

TEST(PreviewSize, FitsWithoutEnlarging)
{
    struct Case {
        int32_t width, height, shownWidth, shownHeight;
    };
    // The limits are 460 wide and 420 high, one scale serves both sides, and fractions are cut
    // off: 460 x 421 gives 460 * 420 / 421 = 458.9, so 458. A side that would come to zero is
    // raised to 1, as 1000 x 1 shows with 0.46.
    const Case cases[] = {
        {100, 50, 100, 50},  {920, 460, 460, 230}, {300, 900, 140, 420}, {1000, 1, 460, 1},
        {460, 420, 460, 420}, {460, 421, 458, 420}, {1, 5000, 1, 420},    {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const qln::Size size = qln::previewSize(c.width, c.height);
        EXPECT_EQ(size.width, c.shownWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size.height, c.shownHeight) << c.width << "x" << c.height;
    }
}

TEST(PreviewComposite, OverWhiteTruncating)
{
    qln::Image picture;
    picture.width = 3;
    picture.height = 1;
    // Three pixels of four bytes with alpha last: opaque, fully transparent and about half
    // transparent.
    picture.pixels = {10, 20, 30, 255, 10, 20, 30, 0, 0, 100, 200, 128};
    qln::compositeOverWhite(picture);
    const qln::PixelBytes expected = {
        10, 20, 30, 255,  // opaque: unchanged
        255, 255, 255, 0,  // transparent: white, alpha kept
        static_cast<uint8_t>((0 * 128 + 127 * 255) / 255), static_cast<uint8_t>((100 * 128 + 127 * 255) / 255),
        static_cast<uint8_t>((200 * 128 + 127 * 255) / 255), 128};
    EXPECT_EQ(picture.pixels, expected);
    EXPECT_EQ(picture.pixels[8], 127);
    EXPECT_EQ(picture.pixels[9], 177);  // (12800 + 32385) / 255 = 177.2

    // (1 x 128 + 127 x 255) / 255 = 127.5 and (3 x 128 + 127 x 255) / 255 = 128.5: no half unit is added.
    picture.pixels = {1, 3, 1, 128};
    picture.width = 1;
    qln::compositeOverWhite(picture);
    EXPECT_EQ(picture.pixels, (qln::PixelBytes{127, 128, 127, 128}));
}

// The photo is put in place after start(), so it does not pass through file loading. Since app is
// declared after shell, it is destroyed first, while the shell it was started from still exists.
struct Preview : ::testing::Test {
    FakeShell shell;
    std::unique_ptr<App> app;
    void SetUp() override
    {
        app = shell.start();
        app->image = fixtures::photo(1000, 600);
    }
};

TEST_F(Preview, NothingWithoutASelectedNonEmptyObject)
{
    qln::Tooth flat = block({10, 10, 5, 5}, 1);
    flat.box.width = 0;
    app->teeth = {flat};
    // With one object in the list, -1 is no selection, 0 is the object without width and 1 lies
    // past the end.
    for (const int32_t selection : {-1, 0, 1}) {
        app->selected = selection;
        app->preview();
    }
    EXPECT_TRUE(shell.previews.empty());
    EXPECT_TRUE(shell.messageBoxes.empty());
}

TEST_F(Preview, ShowsTheExportCropOverWhite)
{
    qln::Tooth tooth = block({100, 100, 800, 400}, 1);
    tooth.mask[0] = 0;
    app->image.pixels[(100 * 1000 + 101) * 4 + 3] = 0;  // a transparent photo pixel inside the mask
    app->teeth = {tooth};
    app->selected = 0;
    shell.type(controlId::margin, "10");  // 80 pixels each side
    shell.press(controlId::preview);
    ASSERT_EQ(shell.previews.size(), 1u);
    const auto& shown = shell.previews[0];
    EXPECT_EQ(shown.title, "Просмотр");
    EXPECT_EQ(shown.owner, shell.mainWindow);
    ASSERT_EQ(shown.picture.width, 960);
    ASSERT_EQ(shown.picture.height, 560);
    // The 960 x 560 crop is scaled by 460 / 960, so the height is 268.3, cut to 268. The picture
    // itself keeps its full size.
    EXPECT_EQ(shown.size.width, 460);
    EXPECT_EQ(shown.size.height, 268);

    qln::Image expected = qln::crop(app->image, tooth, 10, false, {255, 255, 255});
    qln::compositeOverWhite(expected);
    EXPECT_EQ(shown.picture.pixels, expected.pixels);
    const auto at = [&](int x, int y, int k) { return shown.picture.pixels[(static_cast<size_t>(y) * 960 + x) * 4 + k]; };
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(at(0, 0, k), 255);    // margin outside the mask
        EXPECT_EQ(at(80, 80, k), 255);  // the mask's first byte is 0
        EXPECT_EQ(at(81, 80, k), 255);  // transparent photo pixel
    }
    // The crop starts at 100 - 80 = 20 in the photo, so its pixel (90, 90) is photo pixel (110,
    // 110). It is inside the mask and opaque and must come through unchanged.
    EXPECT_EQ(at(90, 90, 2), app->image.pixels[(110 * 1000 + 110) * 4 + 2]);
    EXPECT_TRUE(app->teeth[0].mask == tooth.mask);  // the application state is untouched
}

TEST_F(Preview, MarginFieldIsClamped)
{
    app->teeth = {block({400, 200, 100, 100}, 1)};
    app->selected = 0;
    shell.type(controlId::margin, "90");
    app->preview();
    ASSERT_EQ(shell.previews.size(), 1u);
    EXPECT_EQ(shell.previews[0].picture.width, 200);  // 50 %: 50 pixels each side
    // An empty field counts as a margin of 0, which leaves the bare 100-pixel box.
    shell.type(controlId::margin, "");
    app->preview();
    ASSERT_EQ(shell.previews.size(), 2u);
    EXPECT_EQ(shell.previews[1].picture.width, 100);
}

}  // namespace
