/*
 * Checks how the objects marked on a photo become picture files plus a CSV manifest, from the
 * naming and clamping rules up to the command that starts an export. The first tests call the
 * small rule functions directly; the ExportFiles tests run exportTeeth or writeExport on a real
 * temporary folder and read back what landed there. The ExportCommand tests drive a FakeShell
 * instead and also look at message boxes, folder picker calls and the dirty flag. Expected
 * pictures are computed during the test with crop, and where JPEG bytes are compared with
 * writeImage too. Folder results and answers have to be scripted before the command is pressed,
 * because the shell hands them out during the press.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "app/app.h"
#include "app/export_files.h"
#include "core/crop.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"
#include "support/codec_probe.h"

namespace {

using fixtures::block;
using fixtures::readBytes;
using fixtures::TempDir;

// The expected header is written out by hand and used as the start of the manifest comparisons
// below, which check the file byte for byte.
const std::string header = "\xEF\xBB\xBF"
                           "object_id,fdi,reviewed,source,confidence,x,y,width,height,file,status\n";

TEST(ExportNames, FolderNameFromLocalTime)
{
    struct Case {
        qln::LocalTime time;
        const char* name;
    };
    // Fields are padded with zeros to a fixed width, the milliseconds to three digits: 14:07:09
    // and 42 ms become 140709-042. The fixed width makes the names sort in time order.
    const Case cases[] = {
        {{2024, 3, 5, 14, 7, 9, 42}, "dental-20240305-140709-042"},
        {{1999, 12, 31, 23, 59, 59, 999}, "dental-19991231-235959-999"},
        {{2026, 1, 1, 0, 0, 0, 0}, "dental-20260101-000000-000"},
    };
    for (const Case& c : cases) EXPECT_EQ(qln::exportFolderName(c.time), c.name);
}

TEST(ExportNames, FileNameFromFdiOrId)
{
    struct Case {
        int id;
        int fdi;
        bool jpeg;
        const char* name;
    };
    // A non-zero FDI decides the name and the id is then ignored. With FDI 0 the id is used,
    // padded to at least three digits: 7 gives T007, while 1234 is kept in full as T1234.
    const Case cases[] = {
        {4, 36, true, "tooth-FDI-36.jpg"},
        {7, 0, false, "tooth-T007.png"},
        {1, 0, true, "tooth-T001.jpg"},
        {1234, 0, false, "tooth-T1234.png"},
        {2, 85, false, "tooth-FDI-85.png"},
    };
    for (const Case& c : cases) {
        qln::Tooth tooth;
        tooth.id = c.id;
        tooth.fdi = c.fdi;
        EXPECT_EQ(qln::exportFileName(tooth, c.jpeg), c.name);
    }
}

TEST(ExportManifest, HeaderIsBomAndColumns)
{
    EXPECT_EQ(qln::manifestHeader(), header);
    // 3 bytes of byte order mark plus 70 for the column row with its line feed. The size also
    // catches a stray carriage return.
    EXPECT_EQ(qln::manifestHeader().size(), 73u);
}

TEST(ExportManifest, LinesForManualAndAutomaticObjects)
{
    // No FDI is set here, so the second field must be empty rather than 0. A manual object leaves
    // the confidence field empty as well.
    qln::Tooth manual = block({10, 20, 30, 40}, 3);
    manual.reviewed = true;
    EXPECT_EQ(qln::manifestLine(manual, "tooth-T003.png", true), "3,,1,manual,,10,20,30,40,tooth-T003.png,ok\n");

    qln::Tooth automatic = block({412, 230, 118, 164}, 1);
    automatic.fdi = 11;
    automatic.automatic = true;
    // Written with six decimals, so 0.8734 becomes 0.873400. The last argument of manifestLine
    // picks the status: true gives ok, false gives error.
    automatic.confidence = 0.8734f;
    EXPECT_EQ(qln::manifestLine(automatic, "tooth-FDI-11.png", false),
              "1,11,0,automatic,0.873400,412,230,118,164,tooth-FDI-11.png,error\n");

    // NaN stands for an unknown confidence and gives an empty field, even for an automatic object.
    // The 0.0 below is a real value and has to appear as 0.000000, so a test for zero must not
    // replace the test for NaN.
    automatic.confidence = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(qln::manifestLine(automatic, "f.png", true), "1,11,0,automatic,,412,230,118,164,f.png,ok\n");
    automatic.confidence = 0.0f;
    EXPECT_EQ(qln::manifestLine(automatic, "f.png", true), "1,11,0,automatic,0.000000,412,230,118,164,f.png,ok\n");
    automatic.confidence = 1.0f;
    EXPECT_EQ(qln::manifestLine(automatic, "f.png", true), "1,11,0,automatic,1.000000,412,230,118,164,f.png,ok\n");
}

TEST(ExportSelection, ExportedObjectsAndDuplicates)
{
    qln::Tooth a = block({0, 0, 4, 4}, 1);
    qln::Tooth b = block({5, 0, 4, 4}, 2);
    a.fdi = b.fdi = 11;
    EXPECT_TRUE(qln::hasDuplicateFdi({a, b}));
    // An object that is not exported cannot clash over a file name, so excluding b ends the
    // duplicate although its FDI is still 11.
    b.included = false;
    EXPECT_FALSE(qln::isExported(b));
    EXPECT_FALSE(qln::hasDuplicateFdi({a, b}));
    // Included again but with an empty box: either condition alone is enough to keep an object out
    // of the export and out of the duplicate check.
    b.included = true;
    b.box.height = 0;
    EXPECT_FALSE(qln::isExported(b));
    EXPECT_FALSE(qln::hasDuplicateFdi({a, b}));
    a.fdi = 0;
    // Rebuilt so that b is exportable again and has no FDI; otherwise the zero height from above
    // would hide what the next check is about.
    b = block({5, 0, 4, 4}, 2);
    EXPECT_FALSE(qln::hasDuplicateFdi({a, b}));  // two objects without a number are no duplicates
}

TEST(ExportSettingsClamp, MarginAndQuality)
{
    // The margin is held to 0 .. 50 and the quality to 70 .. 100. A quality of 0 is raised to 70
    // like other low values, not read as "use a default".
    EXPECT_EQ(qln::clampMargin(80), 50);
    EXPECT_EQ(qln::clampMargin(-3), 0);
    EXPECT_EQ(qln::clampMargin(7), 7);
    EXPECT_EQ(qln::clampQuality(50), 70);
    EXPECT_EQ(qln::clampQuality(0), 70);
    EXPECT_EQ(qln::clampQuality(120), 100);
    EXPECT_EQ(qln::clampQuality(88), 88);
}

// GoogleTest builds a new fixture for each test, so each has its own empty folder. That lets the
// tests share one fixed time, and with it a known export folder name, without colliding.
struct ExportFiles : ::testing::Test {
    TempDir dir;
    qln::Image image = fixtures::photo(64, 48);
    const qln::LocalTime time{2024, 3, 5, 14, 7, 9, 42};
};

TEST_F(ExportFiles, PngExportWritesCropsAndExactManifest)
{
    qln::Tooth first = block({4, 4, 10, 12}, 1);
    // Takes the box's top-left pixel out of the object, so the written crop has to follow the mask
    // and not merely the rectangle.
    first.mask[0] = 0;
    first.reviewed = true;
    // Placed between the two exported objects, so the report and the manifest have to skip it
    // without shifting the entries that follow: files[1] belongs to id 3.
    qln::Tooth excluded = block({20, 4, 6, 6}, 2);
    excluded.included = false;
    qln::Tooth second = block({30, 20, 8, 9}, 3);
    second.fdi = 36;
    second.automatic = true;
    second.confidence = 0.5f;

    qln::ExportSettings settings;
    settings.marginPercent = 10;
    const qln::ExportReport report = qln::exportTeeth(image, {first, excluded, second}, settings, dir.path(), time);

    EXPECT_EQ(report.folder, dir.path() / "dental-20240305-140709-042");
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.failed, 0);
    EXPECT_TRUE(report.manifestWritten);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].file, "tooth-T001.png");
    EXPECT_EQ(report.files[1].file, "tooth-FDI-36.png");

    EXPECT_EQ(readBytes(report.folder / "manifest.csv"),
              header + "1,,1,manual,,4,4,10,12,tooth-T001.png,ok\n"
                       "3,36,0,automatic,0.500000,30,20,8,9,tooth-FDI-36.png,ok\n");

    // PNG is lossless, so the file read back can be compared pixel for pixel with a crop made with
    // the same margin.
    const qln::Image expected = qln::crop(image, first, 10, false, {255, 255, 255});
    const qln::Image written = qln::readImage(report.folder / "tooth-T001.png");
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_EQ(written.pixels, expected.pixels);

    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(report.folder)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3u);  // two pictures and the manifest, no partial files
}

TEST_F(ExportFiles, JpegExportFlattensOnTheChosenGrey)
{
    qln::Tooth tooth = block({10, 10, 20, 20}, 1);
    // Clears rows 0 to 9, which is 200 of the 400 mask values, so the top half of the picture has
    // to show the background.
    for (int row = 0; row < 20; ++row)
        for (int col = 0; col < 20; ++col)
            if (row < 10) tooth.mask[row * 20 + col] = 0;  // upper half outside the object

    qln::ExportSettings settings;
    settings.jpeg = true;
    settings.background = 128;
    // Without a margin the picture is exactly the 20 x 20 box, and mask rows line up with picture
    // rows.
    settings.marginPercent = 0;
    settings.quality = 100;
    const qln::ExportReport report = qln::exportTeeth(image, {tooth}, settings, dir.path(), time);
    ASSERT_EQ(report.written, 1);
    const qln::Image written = qln::readImage(report.folder / "tooth-T001.jpg");
    ASSERT_EQ(written.width, 20);
    ASSERT_EQ(written.height, 20);
    // A pixel well inside the grey half stays close to (128, 128, 128); an encoder
    // that ignores the quality option (Wine's) writes at its default and strays further.
    const uint8_t* grey = &written.pixels[(3 * 20 + 10) * 4];
    const int tolerance = fixtures::platformHonoursJpegQuality() ? 6 : 12;
    // grey points at row 3, column 10, byte (3 * 20 + 10) * 4 = 280, seven rows above the first
    // row that belongs to the object.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(grey[k], 128, tolerance);
    EXPECT_EQ(readBytes(report.folder / "manifest.csv"), header + "1,,0,manual,,10,10,20,20,tooth-T001.jpg,ok\n");
}

TEST_F(ExportFiles, ExistingFolderIsRefusedAndNothingWritten)
{
    // Takes the very name that the fixture's time leads to, as a second export within the same
    // millisecond would.
    std::filesystem::create_directory(dir / "dental-20240305-140709-042");
    // Caught by hand because the message is checked as well as the type. Another exception type
    // would escape and fail the test.
    try {
        qln::exportTeeth(image, {block({1, 1, 5, 5}, 1)}, {}, dir.path(), time);
        FAIL() << "an existing export folder was reused";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Output already exists");
    }
    // The refusal has to come before the first write, so the folder that was there is still empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "dental-20240305-140709-042"));
}

TEST_F(ExportFiles, MissingParentIsRefused)
{
    // The parent must exist already: an export creates its own folder but not the path leading to
    // it, as the next check confirms.
    EXPECT_THROW(qln::exportTeeth(image, {block({1, 1, 5, 5}, 1)}, {}, dir / "missing", time), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(ExportFiles, OneFailedWriteAmongThreeIsCountedAndListed)
{
    // Creating the folder and writing into it are separate calls here, which leaves room to put an
    // obstacle in between. exportTeeth offers no such gap and refuses a folder that already
    // exists.
    const std::filesystem::path folder = qln::createExportFolder(dir.path(), time);
    // Something already carries the second object's name: it must not be replaced.
    std::filesystem::create_directory(folder / "tooth-T002.png");
    const std::vector<qln::Tooth> teeth = {block({0, 0, 5, 5}, 1), block({10, 0, 5, 5}, 2),
                                           block({20, 0, 5, 5}, 3)};
    // One failed picture does not stop the run: the third object is still written, and the outcome
    // is kept per object in report.files.
    const qln::ExportReport report = qln::writeExport(image, teeth, {}, folder);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.failed, 1);
    EXPECT_TRUE(report.manifestWritten);
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_TRUE(report.files[0].written);
    EXPECT_FALSE(report.files[1].written);
    EXPECT_TRUE(report.files[2].written);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "tooth-T002.png"));
    // The failed write must not leave its temporary file behind, nor replace the directory that
    // holds the name.
    EXPECT_FALSE(std::filesystem::exists(folder / "tooth-T002.png.partial"));
    // The failed object keeps its row and file name and is marked error, so the manifest accounts
    // for the three objects that were to be exported.
    EXPECT_EQ(readBytes(folder / "manifest.csv"), header + "1,,0,manual,,0,0,5,5,tooth-T001.png,ok\n"
                                                           "2,,0,manual,,10,0,5,5,tooth-T002.png,error\n"
                                                           "3,,0,manual,,20,0,5,5,tooth-T003.png,ok\n");
}

TEST_F(ExportFiles, ManifestThatCannotBeCreatedIsReportedAndWhatHoldsItsNameKept)
{
    struct Case {
        const char* name;
        bool folder;  // a folder holds the name, else someone else's file
    };
    for (const Case c : {Case{"a folder", true}, Case{"someone else's file", false}}) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since both cases put something different under the name
        // manifest.csv.
        const TempDir out;
        if (c.folder) std::filesystem::create_directory(out / "manifest.csv");
        else fixtures::writeBytes(out / "manifest.csv", "someone else's manifest");
        const qln::ExportReport report =
            qln::writeExport(image, {block({0, 0, 5, 5}, 1), block({20, 20, 8, 8}, 3)}, {}, out.path());
        // The pictures count on their own: a manifest that cannot be written leaves failed at 0
        // and is reported through manifestWritten and manifestFailure instead.
        EXPECT_EQ(report.written, 2);
        EXPECT_EQ(report.failed, 0);
        EXPECT_FALSE(report.manifestWritten);
        EXPECT_FALSE(report.manifestFailure.empty());
        if (c.folder) EXPECT_TRUE(std::filesystem::is_empty(out / "manifest.csv"));
        else EXPECT_EQ(readBytes(out / "manifest.csv"), "someone else's manifest");
        std::set<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            entries.insert(entry.path().filename().string());
        // Comparing the whole set of names also rules out leftover temporary files, for the
        // manifest as well as for the pictures.
        EXPECT_EQ(entries, (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-T003.png"}));
    }
}

TEST_F(ExportFiles, MarginAndQualityOutsideTheirRangesAreClamped)
{
    // Far enough from the photo's edges for the largest margin: 5 pixels on each side reach from
    // 15 to 35 in a 64 x 48 photo, so the crop is not cut short.
    const qln::Tooth tooth = block({20, 20, 10, 10}, 1);
    qln::ExportSettings settings;
    settings.marginPercent = 80;
    const qln::ExportReport report = qln::exportTeeth(image, {tooth}, settings, dir.path(), time);
    const qln::Image written = qln::readImage(report.folder / "tooth-T001.png");
    const qln::Image expected = qln::crop(image, tooth, 50, false, {255, 255, 255});
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_EQ(written.width, 20);  // 5 pixels on each side

    // A JPEG quality outside 70 .. 100 writes the same bytes as its nearest end, and a
    // negative margin none.
    struct Case {
        int quality, clamped;
    };
    for (const Case c : {Case{150, 100}, Case{10, 70}}) {
        SCOPED_TRACE(c.quality);
        // The time is the same for both cases, so a shared parent would make the second export
        // fail on the existing folder.
        const TempDir out;
        settings.jpeg = true;
        settings.quality = c.quality;
        settings.marginPercent = -20;
        const qln::ExportReport jpeg = qln::exportTeeth(image, {tooth}, settings, out.path(), time);
        ASSERT_EQ(jpeg.written, 1);
        // The expected picture uses margin 0, the clamped form of -20, and white, because the
        // settings leave the background at its initial value.
        const qln::Image cut = qln::crop(image, tooth, 0, true, {255, 255, 255});
        qln::writeImage(out / "clamped.jpg", cut, true, c.clamped);
        // Comparing bytes works because the same pixels at the same quality are encoded to the
        // same file.
        EXPECT_EQ(readBytes(jpeg.folder / "tooth-T001.jpg"), readBytes(out / "clamped.jpg"));
        // The comparison can tell qualities apart where the encoder honours them.
        if (fixtures::platformHonoursJpegQuality()) {
            // The neighbour inside the range, 99 beside 100 and 71 beside 70, must give different
            // bytes. Otherwise the equality above would say nothing about the quality used.
            qln::writeImage(out / "next.jpg", cut, true, c.clamped == 100 ? 99 : 71);
            EXPECT_NE(readBytes(out / "next.jpg"), readBytes(out / "clamped.jpg"));
        }
    }
}

// ----- the export command -----

using qln::test::FakeShell;

// The export folders inside parent.
std::vector<std::filesystem::path> exportFolders(const std::filesystem::path& parent)
{
    std::vector<std::filesystem::path> folders;
    // rfind with position 0 can match only at the start, so this is a prefix test. Directory order
    // is unspecified, so callers that index the result first make sure there is one folder or use
    // at().
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        if (entry.path().filename().string().rfind("dental-", 0) == 0) folders.push_back(entry.path());
    return folders;
}

// app is declared after shell and is therefore destroyed first, while the shell it refers to is
// still there.
struct ExportCommand : ::testing::Test {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    void SetUp() override
    {
        app = shell.start();
        app->image = fixtures::photo(64, 48);
        // Set by hand so the tests can tell an export that clears the flag from one that leaves it
        // alone.
        app->dirty = true;
    }
    // Marked as reviewed so that the question about unreviewed objects does not come up in tests
    // about something else.
    qln::Tooth reviewed(qln::Rect box, int id, int fdi = 0)
    {
        qln::Tooth tooth = block(box, id);
        tooth.reviewed = true;
        tooth.fdi = fdi;
        return tooth;
    }
};

TEST_F(ExportCommand, NothingToDoWithoutPhotoOrObjects)
{
    // A photo without objects first, then below an object without a photo, sent through the
    // keyboard shortcut. Both must end silently, with no message and no folder picker.
    shell.press(controlId::exportAll);
    app->image = {};
    app->teeth = {reviewed({1, 1, 4, 4}, 1)};
    shell.pressKey(qln::Key::E, {true, false, false});
    EXPECT_TRUE(shell.messageBoxes.empty());
    EXPECT_TRUE(shell.folderCalls.empty());
}

TEST_F(ExportCommand, RefusalsBeforeAnythingIsWritten)
{
    qln::Tooth excluded = reviewed({1, 1, 4, 4}, 1);
    excluded.included = false;
    qln::Tooth flat = reviewed({10, 1, 4, 4}, 2);
    // An included object of zero width. Together with the excluded one it makes a list that is not
    // empty but has nothing to export.
    flat.box.width = 0;
    struct Case {
        const char* name;
        std::vector<qln::Tooth> teeth;
        const char* message;
        qln::Icon icon;
    };
    const Case cases[] = {
        {"duplicate FDI", {reviewed({1, 1, 4, 4}, 1, 11), reviewed({10, 1, 4, 4}, 2, 11)}, "Исправьте повторяющиеся FDI.",
         qln::Icon::Warning},
        {"nothing exported", {excluded, flat}, "Нет выбранных непустых масок.", qln::Icon::Information},
    };
    for (const Case& c : cases) {
        shell.messageBoxes.clear();
        app->teeth = c.teeth;
        // A usable folder is offered although it must not be asked for, so a picker opened too
        // early would show up in folderCalls. Assigning the queue also drops what the previous
        // case left in it.
        shell.folderResults = {dir.path()};
        shell.press(controlId::exportAll);
        ASSERT_EQ(shell.messageBoxes.size(), 1u) << c.name;
        EXPECT_EQ(shell.messageBoxes[0].text, c.message);
        EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
        EXPECT_EQ(shell.messageBoxes[0].icon, c.icon);
        EXPECT_TRUE(shell.folderCalls.empty()) << c.name;
        EXPECT_TRUE(app->dirty);
    }
}

TEST_F(ExportCommand, DuplicateOfAnExcludedObjectDoesNotCount)
{
    qln::Tooth excluded = reviewed({10, 1, 4, 4}, 2, 11);
    // Both objects carry FDI 11, but the excluded one writes no file, so the command goes through
    // without a warning.
    excluded.included = false;
    app->teeth = {reviewed({1, 1, 4, 4}, 1, 11), excluded};
    shell.folderResults = {dir.path()};
    shell.press(controlId::exportAll);
    ASSERT_EQ(exportFolders(dir.path()).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(exportFolders(dir.path())[0] / "tooth-FDI-11.png"));
}

TEST_F(ExportCommand, UnreviewedQuestion)
{
    app->teeth = {reviewed({1, 1, 4, 4}, 1), block({10, 1, 4, 4}, 2)};
    // No has to stop the command before the picker opens. The scripted folder therefore stays in
    // the queue and serves the second press below.
    shell.answers = {qln::Answer::No};
    shell.folderResults = {dir.path()};
    shell.press(controlId::exportAll);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Есть непроверенные выделения. Экспортировать их?");
    EXPECT_EQ(shell.messageBoxes[0].caption, "Экспорт");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
    EXPECT_EQ(shell.messageBoxes[0].buttons, qln::Buttons::YesNo);
    EXPECT_TRUE(shell.folderCalls.empty());

    shell.answers = {qln::Answer::Yes};
    shell.press(controlId::exportAll);
    // One call over both presses: the refused one added none.
    ASSERT_EQ(shell.folderCalls.size(), 1u);
    EXPECT_EQ(shell.folderCalls[0].title, "Папка экспорта");
    EXPECT_EQ(exportFolders(dir.path()).size(), 1u);
}

TEST_F(ExportCommand, CancelledPickerLeavesNothing)
{
    app->teeth = {reviewed({1, 1, 4, 4}, 1)};
    shell.press(controlId::exportAll);  // no folder scripted: cancelled
    EXPECT_EQ(shell.folderCalls.size(), 1u);
    EXPECT_TRUE(shell.messageBoxes.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Cancelling is neither an error nor an export, so the unsaved state remains.
    EXPECT_TRUE(app->dirty);
}

TEST_F(ExportCommand, FolderThatCannotBeCreated)
{
    app->teeth = {reviewed({1, 1, 4, 4}, 1)};
    fixtures::writeBytes(dir / "file", "x");
    // One parent is a file and the other does not exist. Both lead to the same message, and the
    // missing path must not be created along the way.
    for (const std::filesystem::path& parent : {dir / "file", dir / "missing"}) {
        shell.messageBoxes.clear();
        shell.folderResults = {parent};
        shell.press(controlId::exportAll);
        ASSERT_EQ(shell.messageBoxes.size(), 1u);
        EXPECT_EQ(shell.messageBoxes[0].text, "Невозможно создать папку экспорта.");
        EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Error);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(app->dirty);
}

TEST_F(ExportCommand, OneFailedWriteAmongThree)
{
    // Two objects that would share a file name: the second write must not replace the first.
    app->teeth = {reviewed({1, 1, 4, 4}, 1), reviewed({10, 1, 4, 4}, 2), reviewed({20, 1, 4, 4}, 2)};
    shell.folderResults = {dir.path()};
    shell.press(controlId::exportAll);
    const auto folders = exportFolders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    // Both objects with id 2 lead to tooth-T002.png, so two files are written and one write fails.
    EXPECT_EQ(shell.messageBoxes[0].text, "Экспортировано: 2\nОшибок: 1\nПапка: " + folders[0].string());
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
    // A single failure is enough to keep the flag set, although two pictures were saved.
    EXPECT_TRUE(app->dirty);
    // The rows follow the objects, not the files, so tooth-T002.png appears twice: ok for the
    // object that got the name and error for the later one.
    EXPECT_EQ(readBytes(folders[0] / "manifest.csv"), header + "1,,1,manual,,1,1,4,4,tooth-T001.png,ok\n"
                                                               "2,,1,manual,,10,1,4,4,tooth-T002.png,ok\n"
                                                               "2,,1,manual,,20,1,4,4,tooth-T002.png,error\n");
    // The file that was there first is intact.
    const qln::Image kept = qln::readImage(folders[0] / "tooth-T002.png");
    // The picture must match teeth[1], the object at x 10, and not teeth[2] with the same id at x
    // 20.
    EXPECT_EQ(kept.pixels, qln::crop(app->image, app->teeth[1], 5, false, {255, 255, 255}).pixels);
}

TEST_F(ExportCommand, JpegBackgroundFromTheList)
{
    // The upper half of the object lies outside its mask: the crop's first
    // pixel shows the background grey of the chosen item.
    struct Case {
        int32_t item;  // -1: nothing selected
        int grey;
    };
    // With nothing selected the background falls back to white, the same as item 0.
    const Case cases[] = {{0, 255}, {1, 0}, {2, 128}, {-1, 255}};
    qln::Tooth tooth = reviewed({20, 10, 16, 16}, 1);
    for (int i = 0; i < 16 * 8; ++i) tooth.mask[i] = 0;
    app->teeth = {tooth};
    shell.choose(controlId::format, 1);
    shell.type(controlId::margin, "0");
    shell.type(controlId::quality, "100");
    for (const Case& c : cases) {
        // The shift by one turns item -1 into item0, and each case gets its own parent so that one
        // export folder can be expected in it.
        const std::filesystem::path parent = dir / ("item" + std::to_string(c.item + 1));
        std::filesystem::create_directory(parent);
        // Set on the control directly, with no command sent, so the export has to read the
        // selection when it runs.
        shell.control(controlId::background).selection = c.item;
        shell.folderResults = {parent};
        shell.press(controlId::exportAll);
        const auto folders = exportFolders(parent);
        ASSERT_EQ(folders.size(), 1u) << c.item;
        const qln::Image written = qln::readImage(folders[0] / "tooth-T001.jpg");
        ASSERT_EQ(written.width, 16);
        // Wider where the encoder ignores the quality option and writes at its default.
        const int tolerance = fixtures::platformHonoursJpegQuality() ? 3 : 12;
        // Byte (2 * 16 + 8) * 4 is row 2, column 8, well inside the cleared rows 0 to 7.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(written.pixels[(2 * 16 + 8) * 4 + k], c.grey, tolerance) << c.item;
    }
}

TEST_F(ExportCommand, SettingsFromThePanel)
{
    qln::Tooth tooth = reviewed({20, 20, 10, 10}, 1, 36);
    tooth.automatic = true;
    tooth.confidence = 0.8734f;
    for (int i = 0; i < 50; ++i) tooth.mask[i] = 0;  // upper half outside
    app->teeth = {tooth};
    shell.choose(controlId::format, 1);
    shell.choose(controlId::background, 2);
    shell.type(controlId::margin, "80");
    // An empty quality field ends at the lower limit, 70, as the byte comparison below shows.
    shell.type(controlId::quality, "");
    shell.folderResults = {dir.path()};
    shell.press(controlId::exportAll);
    const auto folders = exportFolders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Экспортировано: 1\nОшибок: 0\nПапка: " + folders[0].string());
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Information);
    EXPECT_FALSE(app->dirty);
    EXPECT_EQ(readBytes(folders[0] / "manifest.csv"),
              header + "1,36,1,automatic,0.873400,20,20,10,10,tooth-FDI-36.jpg,ok\n");
    const qln::Image written = qln::readImage(folders[0] / "tooth-FDI-36.jpg");
    EXPECT_EQ(written.width, 20);  // margin 50 %: 5 pixels each side
    EXPECT_EQ(written.height, 20);
    // Margin 50, grey background and quality 70 give exactly these bytes.
    const qln::Image expected = qln::crop(app->image, tooth, 50, true, {128, 128, 128});
    qln::writeImage(dir / "expected.jpg", expected, true, 70);
    EXPECT_EQ(readBytes(folders[0] / "tooth-FDI-36.jpg"), readBytes(dir / "expected.jpg"));
    std::filesystem::remove(dir / "expected.jpg");
    shell.type(controlId::quality, "120");
    // Only the path is scripted here. The folder has to exist by the time of the press, because a
    // missing parent is refused. Its own parent also keeps this export apart from the first.
    shell.folderResults = {dir / "q"};
    std::filesystem::create_directory(dir / "q");
    shell.press(controlId::exportAll);
    qln::writeImage(dir / "expected100.jpg", expected, true, 100);
    // at(0) throws when no folder was made, which fails the test cleanly instead of reading past
    // the end.
    EXPECT_EQ(readBytes(exportFolders(dir / "q").at(0) / "tooth-FDI-36.jpg"), readBytes(dir / "expected100.jpg"));
}

}  // namespace
