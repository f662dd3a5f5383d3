/*
 * These tests cover the way from a file to an opened photo: reading reference outlines, decoding
 * pictures, resetting the editing state and showing the demo set. The first group calls the
 * outline reader directly with text and small files. The Opening fixture then builds photos in a
 * temporary folder, makes that folder the program folder and starts the App on a FakeShell. Demo
 * files must exist before start(), because the thumbnails and the state of the demo controls are
 * settled at start-up. Photos get different widths, so the width of the open image tells which
 * file was loaded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/annotations.h"
#include "app/app.h"
#include "app/pictures.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"
#include "support/codec_probe.h"

namespace {

using fixtures::TempDir;

// Writes the count on the first line and then the same outline that many times, so the declared
// number and the real number agree. A refusal of 97 outlines is therefore due to the limit, not to
// missing data.
std::string outlines(int count, const std::string& outline)
{
    std::string text = std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) text += outline + "\n";
    return text;
}

TEST(ReferenceOutlines, ReaderCases)
{
    struct Case {
        const char* name;
        std::string text;
        size_t outlines;
        bool complete;
    };
    const std::string triangle = "3  0 0  10 0  10 10";
    // Two kinds of refusal are kept apart. A declared count that is not between 1 and 96 yields
    // nothing, even if the outlines are good. A bad outline ends the reading but keeps those
    // before it: with "2" declared and x = 101 in the second, one outline remains and complete is
    // false. Coordinates may equal the width or height, so 100 and 80 pass while 101 and 81 do
    // not. What follows the last needed number is not looked at.
    const Case cases[] = {
        {"one triangle", outlines(1, triangle), 1, true},
        {"second outline cut short", "2\n3\n0 0\n10 0\n10 10\n4\n0 0\n", 1, false},
        {"96 outlines", outlines(96, triangle), 96, true},
        {"97 outlines", outlines(97, triangle), 0, false},
        {"no outlines", "0\n", 0, false},
        {"negative count", "-1 3 0 0 1 1 2 2", 0, false},
        {"empty file", "", 0, false},
        {"not a number", "abc", 0, false},
        {"two vertices", "1 2 0 0 5 5", 0, false},
        {"vertex at the far corner", "1 3 0 0 100 0 100 80", 1, true},
        {"vertex past the right edge", "2 3 0 0 1 1 2 2  3 0 0 101 0 5 5", 1, false},
        {"vertex below the bottom edge", "1 3 0 0 1 81 2 2", 0, false},
        {"negative vertex", "1 3 0 -1 1 1 2 2", 0, false},
        {"too many vertices", "1 100001 0 0", 0, false},
        {"sign and line breaks", "+1\n\n3\n+0\t0\r\n5 5\n9 +2\n", 1, true},
        {"trailing content ignored", "1 3 0 0 1 1 2 2 garbage 17", 1, true},
        {"number glued to text", "1 3 0 0 1 1 2 2x", 1, true},
        {"overflowing number", "1 3 99999999999 0 1 1 2 2", 0, false},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // The picture size is passed in because the file does not hold it; every case is measured
        // against 100 x 80.
        const qln::ReferenceOutlines result = qln::readOutlines(in, 100, 80);
        EXPECT_EQ(result.outlines.size(), c.outlines) << c.name;
        EXPECT_EQ(result.complete, c.complete) << c.name;
    }
}

TEST(ReferenceOutlines, VerticesKeepTheirOrderAndValues)
{
    // Line breaks carry no meaning: the numbers alone drive the reading. The second outline is
    // (1,2), (3,4), (5,6), (100,80), with its last vertex on the allowed limit.
    std::istringstream in("2  3 0 0 10 0 10 10  4 1 2 3 4 5 6 100 80");
    const qln::ReferenceOutlines result = qln::readOutlines(in, 100, 80);
    ASSERT_EQ(result.outlines.size(), 2u);
    // declared is the number the file states, kept beside the outlines really read.
    EXPECT_EQ(result.declared, 2);
    ASSERT_EQ(result.outlines[1].size(), 4u);
    EXPECT_EQ(result.outlines[1][1].x, 3);
    EXPECT_EQ(result.outlines[1][1].y, 4);
    EXPECT_EQ(result.outlines[1][3].x, 100);
    EXPECT_EQ(result.outlines[1][3].y, 80);
}

TEST(ReferenceOutlines, FilesOnDisk)
{
    TempDir dir;
    fixtures::writeBytes(dir / "demo-001.txt", "1\n3\n0 0\n10 0\n10 10\n");
    const qln::ReferenceOutlines read = qln::readOutlineFile(dir / "demo-001.txt", 100, 80);
    EXPECT_EQ(read.outlines.size(), 1u);
    EXPECT_TRUE(read.complete);
    // A missing file is reported like a broken one, by an empty and incomplete result, so callers
    // need no separate handling for demos without outlines.
    const qln::ReferenceOutlines missing = qln::readOutlineFile(dir / "demo-002.txt", 100, 80);
    EXPECT_TRUE(missing.outlines.empty());
    EXPECT_FALSE(missing.complete);
    // A folder can be opened as a stream on some platforms and fail only on reading. Either way no
    // outline may come out.
    const qln::ReferenceOutlines folder = qln::readOutlineFile(dir.path(), 100, 80);
    EXPECT_TRUE(folder.outlines.empty());
}

TEST(ReferenceOutlines, DemoFileNames)
{
    // File names count from 1 and are padded to three digits, whereas demoIndex counts from 0.
    EXPECT_EQ(qln::demoAnnotationName(1), "demo-001.txt");
    EXPECT_EQ(qln::demoAnnotationName(10), "demo-010.txt");
    EXPECT_EQ(qln::demoImageName(3), "demo-003.jpg");
}

}  // namespace

// ----- opening photos in the application -----

namespace {

using fixtures::block;
using qln::test::FakeShell;

// The same text is expected for every opening failure tested here, whether the contents are
// broken, the file is missing or a demo photo is absent.
const char* const openFailed =
    "Не удалось открыть снимок. Допустимы JPG/PNG до 24 Мп (x86) или 48 Мп (x64). Проверьте файл и память.";

// A JPEG of the photo with an EXIF block carrying the given orientation.
std::string jpegWithOrientation(const qln::Image& image, uint16_t orientation, const std::filesystem::path& scratch)
{
    // The encoder writes to a path, so the bytes go through a scratch file, which is removed to
    // leave only the finished variant in the folder.
    qln::writeImage(scratch, image, true, 95);
    std::string jpeg = fixtures::readBytes(scratch);
    std::filesystem::remove(scratch);
    // The pieces are built with explicit lengths because they contain zero bytes, at which a plain
    // literal would end. The segment length 0x22 is 34 and counts everything after the two marker
    // bytes: 2 + 6 + 4 + 4 + 2 + 8 + 1 + 3 + 4. Adding or removing bytes means changing it too.
    // Only the low byte of orientation is stored.
    std::string exif = std::string("\xFF\xE1\x00\x22", 4) + std::string("Exif\0\0", 6) + std::string("II\x2A\x00", 4) +
                       std::string("\x08\x00\x00\x00", 4) + std::string("\x01\x00", 2) +
                       std::string("\x12\x01\x03\x00\x01\x00\x00\x00", 8) +
                       std::string(1, static_cast<char>(orientation)) + std::string("\x00\x00\x00", 3) +
                       std::string("\x00\x00\x00\x00", 4);
    // The block goes in right after the first two bytes, the JPEG start marker, ahead of
    // everything the encoder wrote.
    return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

struct Opening : ::testing::Test {
    // Members are destroyed in reverse order: first the App, then the shell it uses, and the
    // folder last.
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    // Starting is a separate step, so that a test can put files into the folder before the
    // application looks at it.
    void start()
    {
        shell.folder = dir.path();
        app = shell.start();
    }
    std::filesystem::path png(const std::string& name, int width, int height)
    {
        const std::filesystem::path path = dir / name;
        qln::writeImage(path, fixtures::photo(width, height), false, 95);
        return path;
    }
    // The demo set: marker, ten photos (some may be left out) and annotation files.
    void demoSet(const std::vector<int>& missing = {})
    {
        std::filesystem::create_directories(dir / "demo" / "images");
        // The folder is left empty here; tests that need outlines write their own files into it.
        std::filesystem::create_directories(dir / "demo" / "annotations");
        fixtures::writeBytes(dir / "demo" / "manifest.json", "{}");
        for (int number = 1; number <= 10; ++number) {
            if (std::find(missing.begin(), missing.end(), number) != missing.end()) continue;
            // Demo n is 100 + n pixels wide, so demo 1 has width 101 and demo 10 has 110. Every
            // check of which demo is open relies on this.
            qln::writeImage(dir / "demo" / "images" / qln::demoImageName(number), fixtures::photo(100 + number, 75), true,
                            90);
        }
    }
    std::string statusLine() const { return shell.control(controlId::statusLine).text; }
};

TEST_F(Opening, PhotoReplacesTheWholeEditingState)
{
    start();
    const std::filesystem::path path = png("photo.png", 200, 100);
    // Every part of the state gets a value that differs from the one expected after loading, so a
    // field the load forgets shows up. dirty stays false, since otherwise the load would first ask
    // a question.
    app->image = fixtures::photo(30, 30);
    app->teeth = {block({1, 1, 5, 5}, 4)};
    app->undo = {{}};
    app->redo = {{}};
    app->selected = 0;
    app->nextId = 5;
    app->vertices = {{1, 1}};
    app->reference = {{{0, 0}, {1, 1}, {2, 2}}};
    app->showReference = true;
    app->demoIndex = 3;
    for (const int32_t id : {controlId::reference, controlId::brighten, controlId::hardTooth})
        shell.control(id).check = qln::CheckState::Checked;
    const int32_t generation = app->generation;

    // The second argument is the demo index; -1 marks an ordinary photo.
    app->load(path, -1);
    EXPECT_TRUE(shell.messageBoxes.empty());
    EXPECT_EQ(app->image.width, 200);
    EXPECT_EQ(app->image.height, 100);
    // PNG is lossless, so the pixels can be compared exactly, which also checks channel order and
    // row order.
    EXPECT_EQ(app->image.pixels, fixtures::photo(200, 100).pixels);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());
    EXPECT_TRUE(app->redo.empty());
    EXPECT_EQ(app->selected, -1);
    EXPECT_EQ(app->nextId, 1);
    EXPECT_FALSE(app->dirty);
    EXPECT_TRUE(app->vertices.empty());
    EXPECT_TRUE(app->reference.empty());
    EXPECT_FALSE(app->showReference);
    EXPECT_EQ(app->demoIndex, -1);
    // Opening a photo raises the generation by one, just as the cancel command does.
    EXPECT_EQ(app->generation, generation + 1);
    for (const int32_t id : {controlId::reference, controlId::brighten, controlId::hardTooth})
        EXPECT_EQ(shell.control(id).check, qln::CheckState::Unchecked) << id;
    EXPECT_FALSE(shell.control(controlId::reference).enabled);
    // Fitted into the 874 x 651 canvas.
    EXPECT_DOUBLE_EQ(app->zoom, 874.0 / 200.0);
    EXPECT_DOUBLE_EQ(app->offsetX, 0.0);
    EXPECT_DOUBLE_EQ(app->offsetY, (651.0 - 874.0 / 200.0 * 100.0) * 0.5);
    EXPECT_EQ(statusLine(), "200 × 100 px | Объектов: 0 | Масштаб 437%");
}

TEST_F(Opening, UnsavedChangesAnsweredNoKeepEverything)
{
    start();
    const std::filesystem::path path = png("photo.png", 60, 40);
    app->image = fixtures::photo(30, 30);
    app->teeth = {block({1, 1, 5, 5}, 1)};
    app->undo = {{}};
    app->dirty = true;
    shell.answers = {qln::Answer::No};
    app->load(path, -1);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Есть несохраненные изменения. Продолжить?");
    EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
    EXPECT_EQ(shell.messageBoxes[0].buttons, qln::Buttons::YesNo);
    // No has to stop the load before anything is replaced, so the photo, the objects, the undo
    // history and the dirty mark are all as before.
    EXPECT_EQ(app->image.width, 30);
    EXPECT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(app->undo.size(), 1u);
    EXPECT_TRUE(app->dirty);

    // dirty is still set, so the second load asks again. Only this answer lets the new photo in
    // and clears the mark.
    shell.answers = {qln::Answer::Yes};
    app->load(path, -1);
    EXPECT_EQ(app->image.width, 60);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_FALSE(app->dirty);
}

TEST_F(Opening, UndecodableFileKeepsThePreviousPhoto)
{
    start();
    const std::filesystem::path first = png("photo.png", 60, 40);
    app->load(first, -1);
    app->addTooth(block({1, 1, 5, 5}));
    // addTooth leaves an undo snapshot and marks the work as changed. The mark is cleared so that
    // the loads below do not ask about unsaved changes; the error box has to be the only one.
    app->dirty = false;
    const int32_t generation = app->generation;
    // This file begins with the PNG signature and fails only in its contents, while the next one
    // is plain text under a picture's extension.
    fixtures::writeBytes(dir / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    fixtures::writeBytes(dir / "text.jpg", "hello");
    for (const char* name : {"broken.png", "text.jpg", "missing.png"}) {
        shell.messageBoxes.clear();
        app->load(dir / name, -1);
        ASSERT_EQ(shell.messageBoxes.size(), 1u) << name;
        EXPECT_EQ(shell.messageBoxes[0].text, openFailed);
        EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Error);
        EXPECT_EQ(app->image.width, 60);
        EXPECT_EQ(app->teeth.size(), 1u);
        EXPECT_EQ(app->undo.size(), 1u);
        // An unchanged generation shows that decoding comes before any change of state: a failed
        // load must not look like a new photo.
        EXPECT_EQ(app->generation, generation);
    }
}

TEST_F(Opening, DialogDropAndCancel)
{
    start();
    const std::filesystem::path a = png("a.png", 60, 40);
    const std::filesystem::path b = png("b.png", 70, 40);
    // No dialog result is scripted, which the fake treats as a cancelled dialog. The filters are
    // recorded all the same, and no error box may follow a cancel.
    shell.press(controlId::open);  // cancelled
    ASSERT_EQ(shell.openFileCalls.size(), 1u);
    const auto& filters = shell.openFileCalls[0].filters;
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, "Фотографии (*.jpg;*.jpeg;*.png)");
    EXPECT_EQ(filters[0].pattern, "*.jpg;*.jpeg;*.png");
    EXPECT_EQ(filters[1].name, "Все файлы");
    EXPECT_EQ(filters[1].pattern, "*.*");
    EXPECT_FALSE(app->hasPhoto());

    shell.openFileResults.push_back(b);
    shell.pressKey(qln::Key::O, {true, false, false});
    EXPECT_EQ(app->image.width, 70);

    // Only the first path counts: a is 60 wide, while opening either of the others would leave 70.
    app->onDropFiles({a, b, b});
    EXPECT_EQ(app->image.width, 60);
}

TEST_F(Opening, ExifOrientationIsApplied)
{
    start();
    qln::Image stored = fixtures::photo(40, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            // A pixel takes four bytes with blue first and red third. The two halves have plain
            // colours, so a turn can be recognised from single pixels.
            uint8_t* p = &stored.pixels[(y * 40 + x) * 4];
            const bool left = x < 20;
            p[0] = left ? 0 : 255;   // blue on the right
            p[1] = 0;
            p[2] = left ? 255 : 0;   // red on the left
        }
    const std::string turned = jpegWithOrientation(stored, 6, dir / "scratch.jpg");
    fixtures::writeBytes(dir / "turned.jpg", turned);
    app->load(dir / "turned.jpg", -1);
    ASSERT_TRUE(shell.messageBoxes.empty());
    // Whether orientation is honoured depends on the platform's decoder, so the test probes it
    // with the same bytes and accepts the unturned picture where that support is absent.
    if (!fixtures::platformReadsJpegOrientation(dir.path(), std::vector<uint8_t>(turned.begin(), turned.end()))) {
        // Without the platform's EXIF reader the photo opens as stored.
        ASSERT_EQ(app->image.width, 40);
        ASSERT_EQ(app->image.height, 20);
        // The limit is 200 rather than 255 because JPEG is lossy. The samples at columns 5 and 35
        // keep well away from the colour border at column 20.
        EXPECT_GT(app->image.pixels[(10 * 40 + 5) * 4 + 2], 200);   // red on the left
        EXPECT_GT(app->image.pixels[(10 * 40 + 35) * 4 + 0], 200);  // blue on the right
        return;
    }
    // A quarter turn swaps the sides, so 40 x 20 becomes 20 x 40 and the row length used in the
    // indices below is 20.
    ASSERT_EQ(app->image.width, 20);
    ASSERT_EQ(app->image.height, 40);
    // Turned a quarter clockwise: the stored left half is now the top half.
    const uint8_t* top = &app->image.pixels[(5 * 20 + 10) * 4];
    const uint8_t* bottom = &app->image.pixels[(35 * 20 + 10) * 4];
    EXPECT_GT(top[2], 200);
    EXPECT_LT(top[0], 60);
    EXPECT_GT(bottom[0], 200);
    EXPECT_LT(bottom[2], 60);
}

TEST_F(Opening, DemoArrowsAndPicker)
{
    demoSet();
    // Demo 1 is 101 x 75, so the second outline runs exactly along the limits. Demo 10 gets one
    // outline more than the reader accepts.
    fixtures::writeBytes(dir / "demo" / "annotations" / "demo-001.txt", "2  3 0 0 10 0 10 10  4 0 0 101 0 101 75 0 75");
    fixtures::writeBytes(dir / "demo" / "annotations" / "demo-010.txt", outlines(97, "3 0 0 1 1 2 2"));
    start();
    ASSERT_EQ(app->thumbnails.size(), 10u);
    EXPECT_TRUE(shell.control(controlId::demoPicker).enabled);
    EXPECT_EQ(shell.control(controlId::demoPicker).fieldHeight, 22);
    EXPECT_EQ(shell.control(controlId::demoPicker).itemHeight, 66);

    struct Step {
        int32_t id;
        int32_t demoIndex;
        int32_t width;
    };
    // The arrows go round the ten demos: from no demo the first step forward opens index 0, back
    // from 0 leads to 9 and forward from 9 to 0. The width must always be 101 plus the index.
    const Step steps[] = {
        {controlId::nextDemo, 0, 101}, {controlId::previousDemo, 9, 110}, {controlId::nextDemo, 0, 101},
        {controlId::nextDemo, 1, 102}, {controlId::previousDemo, 0, 101},
    };
    for (const Step& step : steps) {
        shell.press(step.id);
        EXPECT_EQ(app->demoIndex, step.demoIndex);
        EXPECT_EQ(app->image.width, step.width);
        // The picker has to follow the arrows as well, or it would show a different demo from the
        // one on the canvas.
        EXPECT_EQ(shell.control(controlId::demoPicker).selection, step.demoIndex);
    }
    EXPECT_TRUE(shell.messageBoxes.empty());

    // Demo 1 carries two outlines, the second reaching the far corner exactly.
    ASSERT_EQ(app->reference.size(), 2u);
    EXPECT_EQ(app->reference[1][2].x, 101);
    EXPECT_EQ(app->reference[1][2].y, 75);
    EXPECT_TRUE(shell.control(controlId::reference).enabled);
    // The outlines are switched on here so that the next step can show them being switched off by
    // loading another demo.
    shell.press(controlId::reference);
    EXPECT_TRUE(app->showReference);

    shell.press(controlId::previousDemo);  // demo 10: 97 outlines are refused whole
    EXPECT_EQ(app->demoIndex, 9);
    EXPECT_TRUE(app->reference.empty());
    EXPECT_FALSE(app->showReference);

    shell.choose(controlId::demoPicker, 2);
    EXPECT_EQ(app->demoIndex, 2);
    EXPECT_EQ(app->image.width, 103);

    // An ordinary photo clears the demo position: the picker loses its selection, and the
    // reference box is disabled because there are no outlines to show.
    app->load(png("plain.png", 50, 50), -1);
    EXPECT_EQ(app->demoIndex, -1);
    EXPECT_EQ(shell.control(controlId::demoPicker).selection, -1);
    EXPECT_FALSE(shell.control(controlId::reference).enabled);

    // No demo is open, so the index is -1 and needs a case of its own: stepping back with (index +
    // 9) % 10 would give 8, not 0.
    shell.press(controlId::previousDemo);  // from an ordinary photo "<" opens demo 1
    EXPECT_EQ(app->demoIndex, 0);
}

TEST_F(Opening, MissingDemoPhotoHasAnEmptyThumbnailAndFailsToOpen)
{
    demoSet({4});
    start();
    ASSERT_EQ(app->thumbnails.size(), 10u);
    // The missing photo keeps an empty slot. If it were left out, every later thumbnail would
    // stand one place too early and open the wrong demo.
    EXPECT_EQ(app->thumbnails[3].width, 0);
    EXPECT_TRUE(app->thumbnails[3].pixels.empty());
    EXPECT_EQ(app->thumbnails[4].height, 64);
    app->demo(3);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, openFailed);
    EXPECT_FALSE(app->hasPhoto());
    // Indexes outside 0 to 9 are ignored without a message, unlike a valid index whose file is
    // missing.
    app->demo(10);
    app->demo(-1);
    EXPECT_EQ(shell.messageBoxes.size(), 1u);
}

TEST_F(Opening, WithoutTheMarkerTheDemoControlsAreOff)
{
    demoSet();
    // All ten photos are still there, so the marker alone decides whether the demo set counts as
    // present.
    std::filesystem::remove(dir / "demo" / "manifest.json");
    start();
    EXPECT_TRUE(app->thumbnails.empty());
    for (const int32_t id : {controlId::demoPicker, controlId::previousDemo, controlId::nextDemo})
        EXPECT_FALSE(shell.control(id).enabled) << id;
}

TEST_F(Opening, PickerItems)
{
    start();
    // The list is replaced by one real thumbnail and one empty one. Indexes 2 and 5 then lie past
    // its end, which drawing has to check before reading.
    app->thumbnails = {qln::thumbnail(fixtures::photo(1000, 750)), qln::Image{}};
    struct Case {
        int32_t index;
        bool inField;
        const char* text;
        bool centred;
        bool picture;
    };
    // The closed field shows centred text without a picture, and a prompt when the index is -1.
    // List rows show a picture only if there is one. The number is the index plus 1, and the total
    // stays 10 although only two thumbnails exist.
    const Case cases[] = {
        {-1, true, "Демо-фотографии", true, false}, {2, true, "Демо 3/10", true, false},
        {0, false, "Демо 1/10", false, true},        {1, false, "Демо 2/10", false, false},
        {5, false, "Демо 6/10", false, false},
    };
    for (const Case& c : cases) {
        qln::test::RecordingItemSurface surface;
        qln::DemoItem item;
        item.index = c.index;
        item.inField = c.inField;
        item.selected = c.index == 0;
        item.area = {10, 20, 150, 66};
        item.surface = &surface;
        EXPECT_TRUE(app->onDrawItem(controlId::demoPicker, item));
        ASSERT_EQ(surface.fills.size(), 1u);
        EXPECT_EQ(surface.fills[0].selected, item.selected);
        ASSERT_EQ(surface.texts.size(), 1u);
        EXPECT_EQ(surface.texts[0].text, c.text);
        EXPECT_EQ(surface.texts[0].centred, c.centred);
        ASSERT_EQ(surface.pictures.size(), c.picture ? 1u : 0u);
        if (c.picture) {
            // The picture sits 2 pixels in and 1 down, so its 64 rows fit the 66-pixel item with
            // one spare above and below. The text starts at 10 + 2 + 112 = 124, past the widest
            // possible thumbnail although this one is only 85 wide, and keeps 160 - 124 = 36
            // pixels.
            EXPECT_EQ(surface.pictures[0].x, 12);
            EXPECT_EQ(surface.pictures[0].y, 21);
            EXPECT_EQ(surface.texts[0].area.x, 124);
            EXPECT_EQ(surface.texts[0].area.width, 36);
        } else {
            // Without a picture the text area begins at the left edge of the item, with no gap
            // where the thumbnail would be.
            EXPECT_EQ(surface.texts[0].area.x, 10);
        }
    }
}

TEST(Thumbnails, SizesAndSampling)
{
    struct Case {
        int32_t width, height, thumbWidth, thumbHeight;
    };
    // The box is 112 x 64 and divisions drop the fraction. Filling the width gives a height of 750
    // * 112 / 1000 = 84, which is too much, so the height becomes 64 and the width 7168 / 84 = 85.
    // For 1200 x 600 the height 56 fits at once. Very long shapes would come out as 0 and are
    // raised to 1. Small photos are enlarged: 3 x 2 gives 96 x 64.
    const Case cases[] = {
        {1000, 750, 85, 64}, {1200, 600, 112, 56}, {100000, 10, 112, 1},
        {112, 64, 112, 64},  {10, 1000, 1, 64},     {3, 2, 96, 64},
    };
    for (const Case& c : cases) {
        const qln::Size size = qln::thumbnailSize(c.width, c.height);
        EXPECT_EQ(size.width, c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size.height, c.thumbHeight) << c.width << "x" << c.height;
    }
    const qln::Image photo = fixtures::photo(1200, 600);
    const qln::Image small = qln::thumbnail(photo);
    // The size is asserted first because the checks below index straight into the buffer.
    ASSERT_EQ(small.pixels.size(), 112u * 56 * 4);
    // Thumbnail pixel (5, 7) is photo pixel (5 * 1200 / 112, 7 * 600 / 56) = (53, 75).
    for (int k = 0; k < 4; ++k) EXPECT_EQ(small.pixels[(7 * 112 + 5) * 4 + k], photo.pixels[(75 * 1200 + 53) * 4 + k]);
    // The last one is photo pixel (111 * 1200 / 112, 55 * 600 / 56) = (1189, 589).
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(small.pixels[(55 * 112 + 111) * 4 + k], photo.pixels[(589 * 1200 + 1189) * 4 + k]);
    // A tall photo: t = 373, so 7168 / 373 = 19 wide and 64 high; its last pixel
    // is photo pixel (18 * 300 / 19, 63 * 1000 / 64) = (284, 984).
    const qln::Image tall = fixtures::photo(300, 1000);
    // This takes the other branch, where the height is the limit. Across, the sampling must use
    // the final width 19 and not 112, or the last column would come from the wrong place.
    const qln::Image narrow = qln::thumbnail(tall);
    ASSERT_EQ(narrow.width, 19);
    ASSERT_EQ(narrow.height, 64);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(narrow.pixels[(63 * 19 + 18) * 4 + k], tall.pixels[(984 * 300 + 284) * 4 + k]);
}

}  // namespace
