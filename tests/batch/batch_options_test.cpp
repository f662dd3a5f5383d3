/*
 * Calls the parts of the batch program that turn its input into work directly, without starting
 * the program. The tests follow the data in the order a run needs it: arguments become options,
 * the lines of a boxes file become rectangles and are handed to the photos they name, inputs
 * become a list of photos with distinct folder names, and outcomes become the CSV text. Bad input
 * is reported by throwing std::invalid_argument, and the refusal helper turns that into a string,
 * so the exact wording is part of what is checked. Where files are needed they hold a single
 * letter, since only names matter to these functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"
#include "tools/batch/boxes_file.h"

namespace {

using qln::batch::parseOptions;

// The message of the std::invalid_argument that f throws, or "" when it throws none.
template <class F>
std::string refusal(F f)
{
    // Only std::invalid_argument is caught. Any other exception passes through and fails the test,
    // so an error of the wrong type cannot be taken for a refusal.
    try {
        f();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

// Each row has one fault, and the whole message is compared. Numbers must use up their entire
// argument ("5x" is refused) and fit the type ("99999999999" is refused as no whole number). The
// format is lowered before it is judged, which is why 'PNG8' comes back as 'png8'.
TEST(BatchOptions, UsageErrorsAreRefusedWithTheirMessage)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "no photo or folder given"},
        {{"--quiet"}, "no photo or folder given"},
        {{"--format", "bmp", "a.jpg"}, "--format must be png or jpeg, got 'bmp'"},
        {{"--format", "PNG8", "a.jpg"}, "--format must be png or jpeg, got 'png8'"},
        {{"--background", "pink", "a.jpg"}, "--background must be white, black or grey, got 'pink'"},
        {{"--margin", "five", "a.jpg"}, "--margin needs a whole number, got 'five'"},
        {{"--margin", "5x", "a.jpg"}, "--margin needs a whole number, got '5x'"},
        {{"--margin", "", "a.jpg"}, "--margin needs a whole number, got ''"},
        {{"--quality"}, "--quality needs a value"},
        {{"a.jpg", "--out"}, "--out needs a value"},
        {{"--threads", "0", "a.jpg"}, "--threads must be at least 1"},
        {{"--threads", "-2", "a.jpg"}, "--threads must be at least 1"},
        {{"--threads", "99999999999", "a.jpg"}, "--threads needs a whole number, got '99999999999'"},
        {{"--memory", "0", "a.jpg"}, "--memory must be a size such as 4G, 512M or 2048, not '0'"},
        {{"--memory", "4T", "a.jpg"}, "--memory must be a size such as 4G, 512M or 2048, not '4T'"},
        {{"--memory", "-1G", "a.jpg"}, "--memory must be a size such as 4G, 512M or 2048, not '-1G'"},
        {{"--memory", "1.5G", "a.jpg"}, "--memory must be a size such as 4G, 512M or 2048, not '1.5G'"},
        {{"--memory", "9999999999", "a.jpg"}, "--memory must be a size such as 4G, 512M or 2048, not '9999999999'"},
        {{"--memory"}, "--memory needs a value"},
        {{"--hard", "a.jpg"}, "--hard needs --boxes or --refine"},
        {{"--refine", "--boxes", "b.txt", "a.jpg"}, "--refine works on the automatic proposals, not with --boxes"},
        {{"--coco"}, "--coco needs a value"},
        {{"--coco", "", "a.jpg"}, "--coco needs a file name"},
        {{"--frobnicate", "a.jpg"}, "unknown option --frobnicate"},
        {{"-x", "a.jpg"}, "unknown option -x"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += "'" + arg + "' ";
        EXPECT_EQ(refusal([&] { parseOptions(c.args); }), c.message) << joined;
    }
}

TEST(BatchOptions, RunOutputsAndRefinementAreSwitchedOn)
{
    const auto options = parseOptions({"--refine", "--hard", "--review", "--coco", "run.json", "a.jpg"});
    EXPECT_TRUE(options.refine);
    EXPECT_TRUE(options.hard);
    EXPECT_TRUE(options.review);
    EXPECT_EQ(options.coco, "run.json");
    const auto plain = parseOptions({"a.jpg"});
    EXPECT_FALSE(plain.refine || plain.review || !plain.coco.empty());
}

TEST(BatchOptions, ValuesAreReadAndClampedLikeTheExportControls)
{
    struct Case {
        std::vector<std::string> args;
        bool jpeg;
        int background;
        int margin;
        int quality;
    };
    // The first row gives the defaults: PNG, white (255), margin 5, quality 95. Margin and quality
    // out of range are not errors but are moved to the nearest limit: margin 80 becomes 50 and -3
    // becomes 0, quality 50 becomes 70 and 120 becomes 100.
    const Case cases[] = {
        {{"a.jpg"}, false, 255, 5, 95},
        {{"--format", "jpeg", "--background", "grey", "a.jpg"}, true, 128, 5, 95},
        {{"--background", "black", "--margin", "80", "--quality", "50", "a.jpg"}, false, 0, 50, 70},
        {{"--margin", "-3", "--quality", "120", "a.jpg"}, false, 255, 0, 100},
    };
    for (const Case& c : cases) {
        const auto options = parseOptions(c.args);
        EXPECT_EQ(options.settings.jpeg, c.jpeg);
        EXPECT_EQ(options.settings.background, c.background);
        EXPECT_EQ(options.settings.marginPercent, c.margin);
        EXPECT_EQ(options.settings.quality, c.quality);
        EXPECT_EQ(options.inputs, std::vector<std::string>{"a.jpg"});
    }
    // After "--" an argument is a photo even when it starts with dashes. --hard is accepted here
    // because --boxes is present.
    const auto options = parseOptions({"--boxes", "b.txt", "--hard", "--threads", "3", "--out", "o", "--", "--odd.jpg"});
    EXPECT_TRUE(options.hard);
    EXPECT_EQ(options.threads, 3);
    EXPECT_EQ(options.memory, 0u);  // from the machine
    EXPECT_EQ(options.out, "o");
    // The suffix may be in either case, and a number without one counts mebibytes: "2048" gives
    // 2048 << 20 bytes, the same as 2G.
    EXPECT_EQ(parseOptions({"--memory", "512M", "a.jpg"}).memory, uint64_t{512} << 20);
    EXPECT_EQ(parseOptions({"--memory", "3g", "a.jpg"}).memory, uint64_t{3} << 30);
    EXPECT_EQ(parseOptions({"--memory", "2048", "a.jpg"}).memory, uint64_t{2048} << 20);
    EXPECT_EQ(options.inputs, std::vector<std::string>{"--odd.jpg"});
}

TEST(BatchBoxes, LinesAreReadWithPhotoNamesThatMayHoldSpaces)
{
    std::istringstream in("# photo x y w h\n\nshots/a b.jpg 10 20 30 40\r\n  /abs/c.png -5 0 9 9  \n");
    const auto boxes = qln::batch::readBoxes(in);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].line, 3);
    EXPECT_EQ(boxes[0].photo, "shots/a b.jpg");
    EXPECT_EQ(boxes[0].rect.x, 10);
    EXPECT_EQ(boxes[0].rect.height, 40);
    EXPECT_EQ(boxes[1].line, 4);
    EXPECT_EQ(boxes[1].photo, "/abs/c.png");
    EXPECT_EQ(boxes[1].rect.x, -5);
}

TEST(BatchBoxes, AMalformedLineIsReportedWithItsNumberAndWhatIsWrong)
{
    const std::string numbers = ": expected 'PHOTO x y w h' with whole numbers";
    // A line of four numbers alone has its own message, as the photo's name is what it lacks. A
    // leading plus, a fraction and a number too large for the type all count as not whole numbers.
    // The row with a NUL byte passes its length, because a string built from a plain literal would
    // end at that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"a.jpg 1 2 3 4\na.jpg 1 2 3\n", "2" + numbers},
        {"a.jpg 1 2 3 4\n\n10 20 30 40\n", "3: the photo is missing before 'x y w h'"},
        {"# a comment\n1 2 3\n", "2" + numbers},
        {"a.jpg 1 2 3 x\n", "1" + numbers},
        {"a.jpg 1 2 3 4.5\n", "1" + numbers},
        {"a.jpg 1 2 3 +4\n", "1" + numbers},
        {"a.jpg 1 2 3 99999999999\n", "1" + numbers},
        {"a.jpg 1 2 0 4\n", "1: width and height must be positive"},
        {"a.jpg 1 2 3 -4\n", "1: width and height must be positive"},
        {std::string("a.jpg 1 2 3 4\na\0.jpg 1 2 3 4\n", 30), "2: NUL byte in the line"},
    };
    for (const auto& [text, message] : cases) {
        std::istringstream in(text);
        EXPECT_EQ(refusal([&] { qln::batch::readBoxes(in); }), message) << text;
    }
}

TEST(BatchBoxes, LinesGoToThePhotoTheyNameOrFail)
{
    const fixtures::TempDir dir;
    const std::vector<qln::batch::Photo> photos = {{"in/a.jpg", "in/a.jpg"}, {(dir / "b.png").string(), dir / "b.png"}};
    std::istringstream in("in/a.jpg 1 1 5 5\n" + (dir / "b.png").string() + " 2 2 6 6\nin/a.jpg 3 3 7 7\n");
    // The result has one list for each photo, in the order of the photos, and each list keeps the
    // order of the lines: the third line becomes the second box of in/a.jpg.
    const auto boxes = qln::batch::assignBoxes(qln::batch::readBoxes(in), photos);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(boxes[0].size(), 2u);
    EXPECT_EQ(boxes[0][1].x, 3);
    ASSERT_EQ(boxes[1].size(), 1u);

    std::istringstream unknown("in/a.jpg 1 1 5 5\nother.jpg 1 1 5 5\n");
    EXPECT_EQ(refusal([&] { qln::batch::assignBoxes(qln::batch::readBoxes(unknown), photos); }),
              "2: 'other.jpg' is not one of the photos of this run");
}

TEST(BatchPhotos, FoldersGiveTheirPhotosSortedAndStemsStayDistinct)
{
    const fixtures::TempDir dir;
    std::filesystem::create_directories(dir / "in/sub");
    for (const char* name : {"b.png", "a.jpg", "c.JPEG", "notes.txt", "sub/d.jpg"}) fixtures::writeBytes(dir / ("in/" + std::string(name)), "x");
    fixtures::writeBytes(dir / "a.png", "x");
    // The folder gives a.jpg, b.png and c.JPEG, so the extension's case does not matter, notes.txt
    // is passed over and sub is not entered. Sorting applies within the folder; a.png, the second
    // input, still comes last and gets "a-2".
    const auto photos = qln::batch::collectPhotos({(dir / "in").string(), (dir / "a.png").string()});
    ASSERT_EQ(photos.size(), 4u);
    EXPECT_EQ(photos[0].path.filename(), "a.jpg");
    EXPECT_EQ(photos[1].path.filename(), "b.png");
    EXPECT_EQ(photos[2].path.filename(), "c.JPEG");
    EXPECT_EQ(photos[3].path.filename(), "a.png");
    EXPECT_EQ(qln::batch::photoFolderNames(photos), (std::vector<std::string>{"a", "b", "c", "a-2"}));

    // A made-up name can collide with a real stem: y/x.png takes "x-2" first, so x-2.jpg, whose
    // stem that is, has to move on to "x-2-2".
    const std::vector<qln::batch::Photo> tricky = {{"x.jpg", "x.jpg"}, {"y/x.png", "y/x.png"}, {"x-2.jpg", "x-2.jpg"}};
    EXPECT_EQ(qln::batch::photoFolderNames(tricky), (std::vector<std::string>{"x", "x-2", "x-2-2"}));

}

TEST(BatchPhotos, InputsThatGiveNoPhotoAreRefusedWithTheirName)
{
    const fixtures::TempDir dir;
    std::filesystem::create_directories(dir / "in/sub");
    std::filesystem::create_directories(dir / "empty");
    fixtures::writeBytes(dir / "in/a.jpg", "x");
    std::filesystem::create_directories(dir / "notes");
    fixtures::writeBytes(dir / "notes/readme.txt", "x");
    const std::string missing = (dir / "missing.jpg").string();
    // Resolves to in/sub/none, which does not exist. The message must repeat the path as it was
    // given, with its dots, so that the user recognises it.
    const std::string nested = (dir / "in/sub/..").string() + "/sub/../../in/sub/none";
    const std::string empty = (dir / "empty").string(), notes = (dir / "notes").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{missing}, missing + ": no such file or folder"},
        {{nested}, nested + ": no such file or folder"},
        {{empty}, empty + ": no .jpg, .jpeg or .png files in the folder"},
        {{notes}, notes + ": no .jpg, .jpeg or .png files in the folder"},
        // The first input that gives nothing stops the list, whatever comes before it.
        {{(dir / "in").string(), missing}, missing + ": no such file or folder"},
    };
    for (const auto& [inputs, message] : cases)
        EXPECT_EQ(refusal([&] { qln::batch::collectPhotos(inputs); }), message) << message;
}

// A path with a comma or quotes is put in quotes and its inner quotes are doubled. Both digest
// columns are written on the failed photo's row too, and a network that was not used leaves its
// column empty but keeps the comma. The outcome's message stays out of the CSV.
TEST(BatchCsv, PathsWithCommasAreQuotedAndEveryLineNamesTheNetworks)
{
    const std::vector<qln::batch::Photo> photos = {{"a.jpg", "a.jpg"}, {"my, \"best\".jpg", "x.jpg"}};
    std::vector<qln::batch::PhotoOutcome> outcomes(2);
    outcomes[0].status = "ok";
    outcomes[0].teeth = outcomes[0].files = 3;
    outcomes[1].status = "unreadable";
    outcomes[1].message = "bad";
    const std::string seg(64, 'a');
    const std::string roi(64, 'b');
    struct Case {
        const char* name;
        qln::batch::NetworkDigests digests;
        std::string columns;
    };
    const Case cases[] = {
        {"proposals", {seg, ""}, "," + seg + ","},
        {"rectangles", {"", roi}, ",," + roi},
        {"refined proposals", {seg, roi}, "," + seg + "," + roi},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qln::batch::batchCsv(photos, outcomes, c.digests),
                  "photo,status,teeth,files,errors,tooth_seg_sha256,tooth_roi_sha256\na.jpg,ok,3,3,0" + c.columns +
                      "\n\"my, \"\"best\"\".jpg\",unreadable,0,0,0" + c.columns + "\n")
            << c.name;
}

}  // namespace
