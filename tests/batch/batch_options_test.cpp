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

TEST(BatchOptions, UsageErrorsAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--quiet"},
        {"--format", "bmp", "a.jpg"},
        {"--background", "pink", "a.jpg"},
        {"--margin", "five", "a.jpg"},
        {"--margin", "5x", "a.jpg"},
        {"--quality"},
        {"--threads", "0", "a.jpg"},
        {"--hard", "a.jpg"},
        {"--refine", "--boxes", "b.txt", "a.jpg"},
        {"--coco"},
        {"--coco", "", "a.jpg"},
        {"--frobnicate", "a.jpg"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& arg : args) joined += arg + " ";
        EXPECT_THROW(parseOptions(args), std::invalid_argument) << joined;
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
    const auto options = parseOptions({"--boxes", "b.txt", "--hard", "--threads", "3", "--out", "o", "--", "--odd.jpg"});
    EXPECT_TRUE(options.hard);
    EXPECT_EQ(options.threads, 3);
    EXPECT_EQ(options.out, "o");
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

TEST(BatchBoxes, AMalformedLineIsReportedWithItsNumber)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a.jpg 1 2 3 4\na.jpg 1 2 3\n", "2:"},
        {"a.jpg 1 2 3 4\n\n10 20 30 40\n", "3:"},
        {"a.jpg 1 2 3 x\n", "1:"},
        {"a.jpg 1 2 3 4.5\n", "1:"},
        {"a.jpg 1 2 0 4\n", "1:"},
        {"a.jpg 1 2 3 -4\n", "1:"},
        {"a.jpg 1 2 3 99999999999\n", "1:"},
    };
    for (const auto& [text, prefix] : cases) {
        std::istringstream in(text);
        try {
            qln::batch::readBoxes(in);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
        }
    }
}

TEST(BatchBoxes, LinesGoToThePhotoTheyNameOrFail)
{
    const fixtures::TempDir dir;
    const std::vector<qln::batch::Photo> photos = {{"in/a.jpg", "in/a.jpg"}, {(dir / "b.png").string(), dir / "b.png"}};
    std::istringstream in("in/a.jpg 1 1 5 5\n" + (dir / "b.png").string() + " 2 2 6 6\nin/a.jpg 3 3 7 7\n");
    const auto boxes = qln::batch::assignBoxes(qln::batch::readBoxes(in), photos);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(boxes[0].size(), 2u);
    EXPECT_EQ(boxes[0][1].x, 3);
    ASSERT_EQ(boxes[1].size(), 1u);

    std::istringstream unknown("in/a.jpg 1 1 5 5\nother.jpg 1 1 5 5\n");
    try {
        qln::batch::assignBoxes(qln::batch::readBoxes(unknown), photos);
        ADD_FAILURE() << "a line naming no photo was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()).rfind("2:", 0), 0u) << error.what();
    }
}

TEST(BatchPhotos, FoldersGiveTheirPhotosSortedAndStemsStayDistinct)
{
    const fixtures::TempDir dir;
    std::filesystem::create_directories(dir / "in/sub");
    for (const char* name : {"b.png", "a.jpg", "c.JPEG", "notes.txt", "sub/d.jpg"}) fixtures::writeBytes(dir / ("in/" + std::string(name)), "x");
    fixtures::writeBytes(dir / "a.png", "x");
    const auto photos = qln::batch::collectPhotos({(dir / "in").string(), (dir / "a.png").string()});
    ASSERT_EQ(photos.size(), 4u);
    EXPECT_EQ(photos[0].path.filename(), "a.jpg");
    EXPECT_EQ(photos[1].path.filename(), "b.png");
    EXPECT_EQ(photos[2].path.filename(), "c.JPEG");
    EXPECT_EQ(photos[3].path.filename(), "a.png");
    EXPECT_EQ(qln::batch::photoFolderNames(photos), (std::vector<std::string>{"a", "b", "c", "a-2"}));

    const std::vector<qln::batch::Photo> tricky = {{"x.jpg", "x.jpg"}, {"y/x.png", "y/x.png"}, {"x-2.jpg", "x-2.jpg"}};
    EXPECT_EQ(qln::batch::photoFolderNames(tricky), (std::vector<std::string>{"x", "x-2", "x-2-2"}));

    EXPECT_THROW(qln::batch::collectPhotos({(dir / "missing.jpg").string()}), std::invalid_argument);
    EXPECT_THROW(qln::batch::collectPhotos({(dir / "in/sub/..").string() + "/sub/../../in/sub/none"}), std::invalid_argument);
    std::filesystem::create_directories(dir / "empty");
    EXPECT_THROW(qln::batch::collectPhotos({(dir / "empty").string()}), std::invalid_argument);
}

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
