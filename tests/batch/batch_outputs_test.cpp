// The run's own outputs beside the pictures: the COCO annotation file, checked
// by an independent decoder in Python, the review page, looked at in a real
// browser, and the names that must survive both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "batch/batch_runner.h"
#include "core/image_io.h"
#include "tools/batch/batch_run.h"
#include "tools/batch/coco.h"
#include "tools/batch/escape.h"
#include "tools/batch/overview.h"
#include "tools/batch/run_file.h"

namespace {

namespace fs = std::filesystem;

using fixtures::onlyRunFolder;
using fixtures::Ran;
using fixtures::runProgram;

// A full-photo mask encoded the plain way, pixel by pixel down each column.
std::vector<uint32_t> plainRuns(const qln::Tooth& tooth, int32_t width, int32_t height)
{
    std::vector<uint32_t> runs;
    // Runs alternate between unset and set and begin with unset. A mask that covers the very first
    // pixel therefore starts with a run of length 0.
    bool value = false;
    uint32_t length = 0;
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) {
            if (qln::contains(tooth, x, y) != value) {
                runs.push_back(length);
                length = 0;
                value = !value;
            }
            ++length;
        }
    // The last run has no change of value after it to close it, so it is added here. With it the
    // runs add up to width times height.
    runs.push_back(length);
    return runs;
}

TEST(CocoRuns, MatchThePixelByPixelEncodingWhereverTheObjectLies)
{
    // A ring (its hole must come out as unset runs) placed against every edge
    // and corner of a 9 x 7 photo, and a mask covering the whole photo.
    auto ring = [](qln::Rect box) {
        // Clears the middle pixel of the box. The mask is indexed row by row relative to the box:
        // in a 3 x 3 box the middle is 1 * 3 + 1 = 4, in the 5 x 7 one 3 * 5 + 2 = 17.
        qln::Tooth tooth = fixtures::block(box);
        tooth.mask[static_cast<size_t>(box.height / 2) * box.width + box.width / 2] = 0;
        return tooth;
    };
    const qln::Tooth cases[] = {
        ring({3, 2, 3, 3}), ring({0, 0, 3, 3}), ring({6, 4, 3, 3}), ring({0, 4, 3, 3}), ring({6, 0, 3, 3}),
        ring({2, 0, 5, 7}), fixtures::block({0, 0, 9, 7}), fixtures::block({4, 6, 1, 1}),
        fixtures::block({8, 0, 1, 7}),
    };
    for (const qln::Tooth& tooth : cases) {
        const qln::batch::CocoObject object = qln::batch::cocoObject(tooth, 9, 7);
        const std::string where = std::to_string(tooth.box.x) + "," + std::to_string(tooth.box.y);
        EXPECT_EQ(object.counts, plainRuns(tooth, 9, 7)) << where;
        uint64_t set = 0;
        for (uint8_t byte : tooth.mask) set += byte != 0;
        EXPECT_EQ(object.area, set) << where;
    }
}

// Each character carries five bits, lowest first, added to '0'; 0x20 says that another group
// follows, and 0x10 in the last group means negative. So 44 is 12 plus the follow bit, 44 + 48 =
// 92, a backslash, and then '1'. From the fourth run on the difference to the run two before is
// written: in 1, 10, 1, 3 the last becomes 3 - 10 = -7, whose low five bits are 25, giving 73,
// 'I'.
TEST(CocoRuns, AreWrittenInTheCompressedStringForm)
{
    struct Case {
        std::vector<uint32_t> counts;
        std::string text;
    };
    const Case cases[] = {
        {{0}, "0"},
        {{15}, "?"},
        {{16}, "`0"},                 // bit 0x10 reads as a sign: one more group says it is positive
        {{31}, "o0"},
        {{32}, "P1"},
        {{44}, "\\1"},               // a backslash, which the JSON text must escape
        {{7, 2, 4, 2, 33}, "7240m0"},  // from the fourth run on, less the run two before
        {{1, 10, 1, 3}, "1:1I"},       // the third run is written whole; the fourth's difference is -7
        {{48000000}, "PPkh]1"},
    };
    for (const Case& c : cases) EXPECT_EQ(qln::batch::compressedCounts(c.counts), c.text) << c.text;

    // One set pixel 44 pixels down the first column of a 2 x 50 photo: runs 44, 1, 55.
    qln::batch::CocoPhoto photo{"a.png", 2, 50, {}};
    // In the compressed form 44 is a backslash and '1', 1 is '1' and 55 is "g1". The JSON text
    // doubles the backslash, and the C++ literal doubles each of those again, hence four in the
    // expected string.
    photo.objects.push_back(qln::batch::cocoObject(fixtures::block({0, 44, 1, 1}), 2, 50));
    EXPECT_NE(qln::batch::cocoJson({&photo}, {}).find("\"counts\":\"\\\\11g1\"}"), std::string::npos)
        << qln::batch::cocoJson({&photo}, {});
}

TEST(CocoFile, ListsOnlyTheObjectsWhosePicturesWereWritten)
{
    std::vector<qln::Tooth> teeth = {fixtures::block({1, 1, 2, 2}, 1), fixtures::block({4, 1, 2, 2}, 2),
                                     fixtures::block({1, 4, 2, 2}, 3)};
    teeth[0].automatic = true;
    teeth[0].confidence = 0.75f;
    teeth[2].fdi = 21;
    qln::ExportReport report;
    // The flag says whether the picture was written. Tooth 2 has false, so only teeth 1 and 3 may
    // become objects.
    report.files = {{1, "tooth-T001.png", true}, {2, "tooth-T002.png", false}, {3, "tooth-FDI-21.png", true}};
    qln::batch::CocoPhoto photo{"shots/a.png", 8, 6, {}};
    qln::batch::recordWrittenObjects(report, teeth, photo);
    ASSERT_EQ(photo.objects.size(), 2u);
    EXPECT_EQ(photo.objects[0].box.x, 1);
    EXPECT_EQ(photo.objects[1].box.y, 4);

    qln::batch::CocoPhoto empty{"b.png", 3, 2, {}};
    // The null stands for a photo that has no entry in the file. Ids follow the position in this
    // list, so b.png keeps 3 and 2 is not used.
    const std::string json = qln::batch::cocoJson(
        {&photo, nullptr, &empty}, {{"tooth-seg", "network.bin", std::string(64, 'a')}, {"tooth-roi", "model.bin", "0f"}});
    EXPECT_EQ(json.rfind("{\"info\":{\"description\":\"quillon-batch run\",\"networks\":[{\"folder\":\"tooth-seg\","
                         "\"file\":\"network.bin\",\"sha256\":\"" +
                             std::string(64, 'a') +
                             "\"},{\"folder\":\"tooth-roi\",\"file\":\"model.bin\",\"sha256\":\"0f\"}]},\n",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("{\"id\":1,\"file_name\":\"shots/a.png\",\"width\":8,\"height\":6}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"id\":3,\"file_name\":\"b.png\",\"width\":3,\"height\":2}"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"id\":2,\"file_name\""), std::string::npos) << json;
    // In columns of 6 pixels the box at 1,1 gives 7 unset (a whole column and one more), 2 set, 4
    // unset, 2 set and 33 unset, 48 in all. The size is written height first, while the box has x
    // first. Only the automatic tooth has a score.
    EXPECT_NE(json.find("{\"id\":1,\"image_id\":1,\"category_id\":1,\"bbox\":[1,1,2,2],\"area\":4,\"iscrowd\":0,"
                        "\"segmentation\":{\"size\":[6,8],\"counts\":\"7240m0\"},\"score\":0.75}"),
              std::string::npos)
        << json;
    // Annotation ids count the written objects, so tooth 3 gets id 2. Its box starts at row 4,
    // which makes the runs 10, 2, 4, 2, 30.
    EXPECT_NE(json.find("{\"id\":2,\"image_id\":1,\"category_id\":1,\"bbox\":[1,4,2,2],\"area\":4,\"iscrowd\":0,"
                        "\"segmentation\":{\"size\":[6,8],\"counts\":\":240j0\"},\"fdi\":21}"),
              std::string::npos)
        << json;
}

TEST(RunNames, AreEscapedForJsonHtmlAndUrls)
{
    struct Case {
        std::string name;
        std::string json;
        std::string html;
        std::string url;
    };
    const Case cases[] = {
        {"plain.jpg", "\"plain.jpg\"", "plain.jpg", "plain.jpg"},
        {"say \"cheese\".jpg", "\"say \\\"cheese\\\".jpg\"", "say &quot;cheese&quot;.jpg", "say%20%22cheese%22.jpg"},
        {"C:\\shots\\a.jpg", "\"C:\\\\shots\\\\a.jpg\"", "C:\\shots\\a.jpg", "C%3A%5Cshots%5Ca.jpg"},
        {"a\nb\x01\x1f\x7f.jpg", "\"a\\nb\\u0001\\u001f\\u007f.jpg\"", "a\u240Ab\u2401\u241F\u2421.jpg",
         "a%0Ab%01%1F%7F.jpg"},
        {"<b>&'x'", "\"<b>&'x'\"", "&lt;b&gt;&amp;&#39;x&#39;", "%3Cb%3E%26%27x%27"},
        {"\xff\xfe.jpg", "\"\\udcff\\udcfe.jpg\"", "\uFFFD\uFFFD.jpg", "%FF%FE.jpg"},
        {"зуб.jpg", "\"зуб.jpg\"", "зуб.jpg", "%D0%B7%D1%83%D0%B1.jpg"},
        // A truncated sequence, an overlong slash and an encoded surrogate are not UTF-8.
        {"\xd0.\xc0\xaf\xed\xa0\x80", "\"\\udcd0.\\udcc0\\udcaf\\udced\\udca0\\udc80\"",
         "\uFFFD.\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", "%D0.%C0%AF%ED%A0%80"},
        {"dir/photo", "\"dir/photo\"", "dir/photo", "dir/photo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qln::batch::jsonString(c.name), c.json) << c.name;
        EXPECT_EQ(qln::batch::htmlText(c.name), c.html) << c.name;
        EXPECT_EQ(qln::batch::urlPath(c.name), c.url) << c.name;
    }
}

TEST(RunFiles, AreRefusedWhereTheyCannotBeCreated)
{
    fixtures::TempDir dir;
    fixtures::writeBytes(dir / "taken.json", "keep");
    fixtures::writeBytes(dir / "half.json.partial", "stale");
    fixtures::writeBytes(dir / "file", "not a folder");
    // An existing file, a parent folder that does not exist, a parent that is a file, and a place
    // where the system allows no new files. None may be touched by the check, and each must come
    // back with a reason.
    std::vector<fs::path> refused = {dir / "taken.json", dir / "missing/a.json",
                                     dir / "file/a.json", "/sys/qln-annotations.json"};
    if (::geteuid() != 0) {  // the super-user writes into read-only folders
        fs::create_directories(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        refused.push_back(dir / "locked/a.json");
    }
    for (const fs::path& path : refused) {
        std::string reason;
        EXPECT_FALSE(qln::batch::canCreateRunFile(path, reason)) << path;
        EXPECT_FALSE(reason.empty()) << path;
    }
    EXPECT_EQ(fixtures::readBytes(dir / "taken.json"), "keep");
    EXPECT_EQ(fixtures::readBytes(dir / "half.json.partial"), "stale");

    std::string reason;
    // The check must leave no .partial file behind, or it would get in the way of the real write
    // that follows it.
    EXPECT_TRUE(qln::batch::canCreateRunFile(dir / "new.json", reason)) << reason;
    EXPECT_FALSE(fs::exists(dir / "new.json.partial"));
    EXPECT_TRUE(qln::batch::writeRunFile(dir / "new.json", "{}\n", reason)) << reason;
    EXPECT_EQ(fixtures::readBytes(dir / "new.json"), "{}\n");
    EXPECT_FALSE(fs::exists(dir / "new.json.partial"));
    // Writing refuses an existing file as well, so a file that appears between the check and the
    // write is kept.
    EXPECT_FALSE(qln::batch::writeRunFile(dir / "new.json", "other", reason));
    EXPECT_EQ(fixtures::readBytes(dir / "new.json"), "{}\n");
}

// Runs over a small real-looking photo (a demo photo scaled down) with the
// shipped models, so that the masks have real outlines.
class BatchOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(program)) GTEST_SKIP() << "quillon-batch not built";
        const qln::Image demo = qln::readImage(fs::path(QLN_SOURCE_DIR) / "demo/images/demo-004.jpg");
        qln::Image small{400, 300, qln::PixelBytes(size_t{400} * 300 * 4)};
        // Nearest-pixel scaling in integers. Multiplying before dividing keeps the precision, and
        // as y stays below small.height the source row stays below demo.height; the same holds for
        // columns. Four bytes are copied for each pixel.
        for (int y = 0; y < small.height; ++y)
            for (int x = 0; x < small.width; ++x)
                for (int c = 0; c < 4; ++c)
                    small.pixels[(size_t(y) * small.width + x) * 4 + c] =
                        demo.pixels[(size_t(y * demo.height / small.height) * demo.width + x * demo.width / small.width) * 4 + c];
        fs::create_directories(dir / "in");
        for (const std::string& name : names) qln::writeImage(dir / "in" / (name + ".png"), small, false, 95);
        fixtures::writeBytes(dir / "in/broken.jpg", "this is not a photo");
        fs::create_directories(dir / "out");
    }

    // Puts the options that all runs share in front of the test's own. The arguments go as a list,
    // so names with quotes, backslashes or control characters need no quoting.
    Ran batch(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--quiet", "--models", (fs::path(QLN_SOURCE_DIR) / "models").string(), "--out",
                                   (dir / "out").string()});
        return runProgram(dir.path(), program.string(), args);
    }

    std::string photo(const std::string& name) const { return (dir / "in" / (name + ".png")).string(); }

    // Runs the independent checker; its failures come back as the message.
    void checkCoco(const fs::path& coco, const fs::path& runFolder, const std::string& scored, int images) const
    {
        std::vector<std::string> args = {(fs::path(QLN_SOURCE_DIR) / "tests/batch/coco_check.py").string(),
                                         coco.string(), "--scored", scored, "--images", std::to_string(images)};
        // Gives the checker, for each photo, the photo itself and the run's folder for it, so that
        // it can compare the annotations with the pictures.
        for (const std::string& name : names) args.insert(args.end(), {"--photo", photo(name), (runFolder / name).string()});
        const Ran check = runProgram(dir.path(), "/usr/bin/python3", args);
        // Status 77 is the checker's way of saying that it cannot run. The skip returns from this
        // helper only, so the checks after the call in the test body still run.
        if (check.status == 77) GTEST_SKIP() << "no numpy for /usr/bin/python3";
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }

    const fs::path program = fs::path(QLN_BINARY_DIR) / "quillon-batch";
    // One ordinary name and three that are hard to carry through: quotes with a backslash, control
    // characters, and bytes that are not valid UTF-8. They serve as file names, folder names, JSON
    // strings and page text.
    const std::vector<std::string> names = {"plain", "say \"cheese\" \\ back", "bell\x01tab\t", "latin\xff\xfe"};
    fixtures::TempDir dir;
};

TEST_F(BatchOutputs, CocoFileMatchesThePicturesOfARunWithAFailingPhoto)
{
    std::vector<std::string> args = {"--margin", "0", "--refine", "--coco", (dir / "run.json").string()};
    for (const std::string& name : names) args.push_back(photo(name));
    args.push_back((dir / "in/broken.jpg").string());
    const Ran run = batch(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("broken.jpg"), std::string::npos) << run.err;
    const fs::path runFolder = onlyRunFolder(dir / "out");
    ASSERT_FALSE(runFolder.empty());
    EXPECT_FALSE(fs::exists(dir / "run.json.partial"));
    // The broken photo is not an image of the file; each of the others is, with its teeth.
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(runFolder / name / "tooth-T003.png")) << name;
    // Four images although five photos were given: the checker is told to expect the broken one to
    // be left out, and a score on each object, since these come from automatic proposals.
    checkCoco(dir / "run.json", runFolder, "yes", static_cast<int>(names.size()));
    EXPECT_FALSE(fs::exists(runFolder / "review.html"));
}

TEST_F(BatchOutputs, CocoFileOfABoxesRunHoldsTheRectangles)
{
    std::string lines;
    // Three rectangles for each photo, of which the 3 x 3 one yields no object. Four photos with
    // two objects each make 8 annotations, so id 8 has to belong to image 4 and there must be no
    // id 9.
    for (const std::string& name : names)
        lines += photo(name) + " 150 40 60 70\n" + photo(name) + " 205 40 60 70\n" + photo(name) + " 0 0 3 3\n";
    fixtures::writeBytes(dir / "boxes.txt", lines);
    std::vector<std::string> args = {"--margin", "0", "--boxes", (dir / "boxes.txt").string(), "--coco",
                                     (dir / "boxes.json").string()};
    for (const std::string& name : names) args.push_back(photo(name));
    const Ran run = batch(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Manual objects carry no score.
    const fs::path runFolder = onlyRunFolder(dir / "out");
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(runFolder / name / "tooth-T002.png")) << name;
    checkCoco(dir / "boxes.json", runFolder, "no", static_cast<int>(names.size()));
    const std::string json = fixtures::readBytes(dir / "boxes.json");
    EXPECT_NE(json.find("\"id\":8,\"image_id\":4"), std::string::npos) << "two objects per photo";
    EXPECT_EQ(json.find("\"id\":9,"), std::string::npos);
}

TEST_F(BatchOutputs, AnAnnotationFileThatCannotBeWrittenStopsTheRunBeforeAnyWork)
{
    fixtures::writeBytes(dir / "taken.json", "keep");
    fixtures::writeBytes(dir / "half.json.partial", "stale");
    const std::string targets[] = {(dir / "taken.json").string(), (dir / "missing/a.json").string(),
                                   "/sys/qln-annotations.json"};
    // The run must end with status 2, name the target in its error and leave "out" empty: the
    // check on the annotation file comes before the run folder is made.
    for (const std::string& target : targets) {
        const Ran run = batch({"--coco", target, photo("plain")});
        EXPECT_EQ(run.status, 2) << target;
        EXPECT_NE(run.err.find(target), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << target;
    }
    EXPECT_EQ(fixtures::readBytes(dir / "taken.json"), "keep");
    EXPECT_EQ(fixtures::readBytes(dir / "half.json.partial"), "stale");
}

// Debian's Chromium, headless, with a profile of its own and nothing that
// reaches out to the network, in a window of the given size.
Ran chromium(const fs::path& work, const std::vector<std::string>& what, const fs::path& page,
             const std::string& size = "1280,1400")
{
    // Counts the launches, so that each browser gets a profile folder that no earlier one has
    // used.
    static int profiles = 0;
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                                     "--window-size=" + size,
                                     "--user-data-dir=" + (work / ("profile-" + std::to_string(++profiles))).string(),
                                     "file://" + qln::batch::urlPath(page.string())};
    // Goes in before the last argument, because the page's address has to stay at the end.
    args.insert(args.end() - 1, what.begin(), what.end());
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");  // its sandbox refuses to run as root
    // A browser that hangs fails the test instead of stopping the suite.
    args.insert(args.begin(), {"120", "/usr/bin/chromium"});
    return runProgram(work, "/usr/bin/timeout", args);
}

// The value of data-NAME on the body of a dumped page.
std::string dataOf(const std::string& dom, const std::string& name)
{
    const std::string key = "data-" + name + "=\"";
    const size_t start = dom.find(key);
    // A text that no expected value equals, so an absent attribute shows up plainly in the failed
    // comparison.
    if (start == std::string::npos) return "(missing)";
    return dom.substr(start + key.size(), dom.find('"', start + key.size()) - start - key.size());
}

std::vector<int> numbersOf(const std::string& text)
{
    std::vector<int> numbers;
    std::istringstream in(text);
    // Reads pairs such as "358/400 358/400" into 358, 400, 358, 400 by stepping over a slash after
    // a number. It stops at the first thing that is no number, so "(missing)" gives an empty list.
    for (int n = 0; in >> n;) {
        numbers.push_back(n);
        if (in.peek() == '/') in.get();
    }
    return numbers;
}

TEST_F(BatchOutputs, ReviewPageShowsEveryPhotoAndOverviewInABrowserOnAPhoneAndOnADesktop)
{
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: scripts/setup installs it";
    std::vector<std::string> args = {"--review"};
    for (const std::string& name : names) args.push_back(photo(name));
    args.push_back((dir / "in/broken.jpg").string());
    const Ran run = batch(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const fs::path runFolder = onlyRunFolder(dir / "out");
    ASSERT_FALSE(runFolder.empty());
    const std::string page = fixtures::readBytes(runFolder / "review.html");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "nothing from outside the page";
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    std::string text = page;  // the page's text without its break opportunities
    for (size_t at = text.find("<wbr>"); at != std::string::npos; at = text.find("<wbr>", at)) text.erase(at, 5);
    for (const std::string& name : names) {
        // With the angle brackets around it, the name has to be the entire text of an element and
        // not a part of some longer text.
        std::string shown(1, '>');  // the name as the text of an element
        shown += qln::batch::htmlText(photo(name));
        shown += '<';
        EXPECT_NE(text.find(shown), std::string::npos) << name;
        const qln::Image overview = qln::readImage(runFolder / name / "overview.jpg");
        EXPECT_EQ(overview.width, 400);
        EXPECT_EQ(overview.height, 300);
    }
    // The broken photo was given fifth, hence photo-5. If the section is absent, find returns the
    // largest size_t and the comparison below fails.
    const size_t failed = page.find("<section class=\"photo failed\" id=\"photo-5\">");
    EXPECT_LT(failed, page.find("Снимки по степени сомнения")) << "the failed photo comes first";
    EXPECT_NE(page.find("Причина: снимок не читается", failed), std::string::npos) << "the failure with its reason";

    // The browser's own account of the page, on a phone's screen and on a
    // desktop's: a copy with a probe that measures what the browser laid out,
    // shown in a frame of the screen's size (a headless window is at least 500
    // pixels wide), which hands the figures to the page around it.
    std::string probed = page;
    // The probe goes into the copy only, as the real page must have no script. Opened by itself it
    // writes its figures to its own body as data attributes; inside a frame it posts them to the
    // outer page. Either way dataOf can read them from the dumped page.
    probed.insert(probed.rfind("</body>"),
                  "<script>addEventListener('load',()=>{const i=[...document.images],"
                  "w=document.documentElement.scrollWidth,d={"
                  "overviews:i.length+' '+i.filter(e=>e.complete&&e.naturalWidth>0).length,"
                  "names:''+document.querySelectorAll('.name').length,"
                  "fits:w<=innerWidth?'yes':w+' wide in '+innerWidth,"
                  "columns:[...document.querySelectorAll('.photos')].map(g=>getComputedStyle(g)"
                  ".gridTemplateColumns.split(' ').length).join(' '),"
                  "shown:i.map(e=>e.clientWidth+'/'+e.getAttribute('width')).join(' '),"
                  "opens:''+i.filter(e=>e.parentElement.getAttribute('href')===e.getAttribute('src')).length};"
                  "if(parent===window)Object.assign(document.body.dataset,d);else parent.postMessage(d,'*');});"
                  "</script>");
    fixtures::writeBytes(runFolder / "probe.html", probed);
    const struct {
        const char* width;
        const char* height;
        const char* columns;  // of the failed photos' grid and the others'
    } screens[] = {{"390", "844", "1 1"}, {"1400", "1400", "3 3"}};
    for (const auto& screen : screens) {
        const std::string frame = std::string("frame-") + screen.width + ".html";
        fixtures::writeBytes(runFolder / frame,
                             std::string("<!DOCTYPE html><html><body style=\"margin:0\"><iframe src=\"probe.html\" "
                                         "width=\"") + screen.width + "\" height=\"" + screen.height +
                                 "\" style=\"border:0\"></iframe><script>addEventListener('message',e=>"
                                 "{Object.assign(document.body.dataset,e.data);});</script></body></html>");
        const std::string size = screen.width;
        // The window is larger than both frames, so the frame's width alone decides how the page
        // is laid out.
        const Ran dom = chromium(dir.path(), {"--virtual-time-budget=20000", "--dump-dom"}, runFolder / frame, "1500,1500");
        ASSERT_EQ(dom.status, 0) << dom.err;
        EXPECT_EQ(dataOf(dom.out, "fits"), "yes") << size << ": the page is wider than the screen";
        EXPECT_EQ(dataOf(dom.out, "columns"), screen.columns) << size;
        // Five names but four overviews: the broken photo is listed without a picture.
        EXPECT_EQ(dataOf(dom.out, "names"), "5") << size;
        EXPECT_EQ(dataOf(dom.out, "opens"), "4") << size << ": a click on an overview opens the overview";
        // Each overview is shown at least a card wide, so its names are legible.
        const std::vector<int> shown = numbersOf(dataOf(dom.out, "shown"));
        // Two numbers for each of the four overviews: the width on screen and the width attribute.
        ASSERT_EQ(shown.size(), 8u) << dataOf(dom.out, "shown");
        for (size_t k = 0; k < shown.size(); k += 2) {
            EXPECT_GE(shown[k], qln::batch::cardWidth) << size;
            // A label shrinks with its picture: shown 200 wide with a width attribute of 400, it
            // has half its drawn height. The result is held against the program's own limit.
            const double nameHeight = 7.0 * qln::batch::labelScale(shown[k + 1]) * shown[k] / shown[k + 1];
            EXPECT_GE(nameHeight, qln::batch::legibleNameHeight) << size;
        }
    }
    // On its own, the probed page names every photo, as the browser shows the names.
    const Ran dom = chromium(dir.path(), {"--dump-dom"}, runFolder / "probe.html");
    ASSERT_EQ(dom.status, 0) << dom.err;
    // The first number counts the images on the page, the second those that loaded with a real
    // width, so a broken link would make them differ.
    EXPECT_EQ(dataOf(dom.out, "overviews"), "4 4");
    std::string shownText = dom.out;
    for (size_t at = shownText.find("<wbr>"); at != std::string::npos; at = shownText.find("<wbr>", at))
        shownText.erase(at, 5);
    // These are the names as text, not as markup: the browser turns &quot; back into a plain quote
    // when it writes out a text, while bytes that were not valid UTF-8 remain U+FFFD.
    for (const std::string& shownName : {std::string("plain.png"), std::string("broken.jpg"),
                                         std::string("say \"cheese\" \\ back"), std::string("latin\uFFFD\uFFFD.png"),
                                         std::string("Стоит проверить")})
        EXPECT_NE(shownText.find(shownName), std::string::npos) << shownName;

    // A screenshot of the page itself: the overviews' objects are on it, tinted
    // green as confident objects are (the photo's teeth and gums are not green;
    // the legend's green swatch is 256 pixels).
    const Ran shot = chromium(dir.path(), {"--screenshot=" + (dir / "shot.png").string()}, runFolder / "review.html");
    ASSERT_EQ(shot.status, 0) << shot.err;
    const qln::Image screen = qln::readImage(dir / "shot.png");
    ASSERT_GT(screen.width, 0);
    std::set<uint32_t> colours;
    size_t banded = 0;
    for (size_t i = 0; i + 3 < screen.pixels.size(); i += 4) {
        const int b = screen.pixels[i], g = screen.pixels[i + 1], r = screen.pixels[i + 2];
        colours.insert(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
        // Pixels are stored blue, green, red. One counts as tinted when green exceeds red by more
        // than 20 and blue by more than 10: 130 green with 100 red and 110 blue counts, an even
        // grey does not.
        banded += g > r + 20 && g > b + 10;
    }
    EXPECT_GT(colours.size(), 1000u) << "a blank page";
    // The limit lies far above the legend's swatch, so the swatch alone cannot satisfy it.
    EXPECT_GT(banded, 5000u) << "no object in the high band's colour on the page";
}

}  // namespace
