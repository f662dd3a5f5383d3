// quillon-batch run as a user runs it, on photos and model files made here,
// and compared with what the desktop program's export writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/fake_shell.h"
#include "app/teeth_fixtures.h"
#include "batch/batch_runner.h"
#include "core/image_io.h"
#include "support/text_lines.h"

namespace {

namespace fs = std::filesystem;

// Output biases that make one tooth of the whole photo: foreground and core everywhere.
constexpr std::array<float, 5> oneTooth{6.0f, 6.0f, -6.0f, 0.0f, 0.0f};

using BatchOutcome = fixtures::Ran;
using fixtures::onlyRunFolder;

// Only the program's own path is quoted here. The arguments go onto the command line as they
// stand, so a caller must quote each path it puts into them.
BatchOutcome runBatch(const fs::path& work, const std::string& arguments)
{
    return fixtures::runCommand(work, fixtures::shellQuoted((fs::path(QLN_BINARY_DIR) / "quillon-batch").string()) +
                                          " " + arguments);
}

// Reads a folder into a map from file name to whole content. The keys carry no folder and the map
// is sorted, so two folders in different places compare equal when they hold the same names with
// the same bytes, whatever order the directory is listed in. It does not descend, so it suits a
// folder that holds files only.
std::map<std::string, std::string> filesOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = fixtures::readBytes(entry.path());
    return files;
}

class BatchRun : public ::testing::Test {
protected:
    // When the program is not built, the skip leaves SetUp at once and the test body does not run.
    // Otherwise a.png and broken.jpg lie directly in "in", while the second photo lies one level
    // deeper, where a run given only "in" does not pick it up. "out" starts empty, which the tests
    // use to show that nothing was written.
    void SetUp() override
    {
        if (!fs::exists(fs::path(QLN_BINARY_DIR) / "quillon-batch")) GTEST_SKIP() << "quillon-batch not built";
        fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, oneTooth));
        fixtures::writeModel(dir / "models/tooth-roi", fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
        fs::create_directories(dir / "in/more");
        qln::writeImage(dir / "in/a.png", fixtures::photo(120, 90), false, 95);
        // Shares its stem with in/a.png, so a run over both has to find two folder names: a and
        // a-2.
        qln::writeImage(dir / "in/more/a.jpg", fixtures::photo(64, 48), true, 90);
        fixtures::writeBytes(dir / "in/broken.jpg", "this is not a photo");
        fs::create_directories(dir / "out");
    }
    fixtures::TempDir dir;
    std::string models() const { return "--models '" + (dir / "models").string() + "' "; }
};

// The folder and the nested a.jpg are both given, which makes three photos. A photo that cannot be
// read turns the exit status into 1 but does not stop the others; 0 stands for a run without
// failures and 2, in the tests below, for a run refused at its start.
TEST_F(BatchRun, UnreadablePhotoIsListedAndTheOthersAreExported)
{
    const BatchOutcome run = runBatch(dir.path(), models() + "--out '" + (dir / "out").string() + "' '" +
                                             (dir / "in").string() + "' '" + (dir / "in/more/a.jpg").string() + "'");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("broken.jpg"), std::string::npos) << run.err;
    const fs::path runFolder = onlyRunFolder(dir / "out");
    ASSERT_FALSE(runFolder.empty());
    EXPECT_NE(run.out.find(runFolder.string()), std::string::npos) << run.out;
    // The summary's counts add up to the three photos given; the broken one counts as failed.
    EXPECT_EQ(run.out.rfind("photos: 3 (exported: 2, failed: 1, skipped, no teeth: 0), teeth: 2, files: 2, "
                            "write errors: 0, elapsed: ", 0),
              0u)
        << run.out;

    // Two photos share the stem "a"; the broken one gets no folder.
    EXPECT_TRUE(fs::exists(runFolder / "a/manifest.csv"));
    EXPECT_TRUE(fs::exists(runFolder / "a/tooth-T001.png"));
    EXPECT_TRUE(fs::exists(runFolder / "a-2/tooth-T001.png"));
    EXPECT_FALSE(fs::exists(runFolder / "broken"));

    const std::string csv = fixtures::readBytes(runFolder / "batch.csv");
    const std::string in = (dir / "in").string();
    // One line per photo, in the order the photos were done.
    // Every line ends with the digest of the segmentation network file, and no
    // rectangle network was used.
    const std::string networks = "," + fixtures::sha256Hex(fixtures::constantModelBytes(false, oneTooth)) + ",\n";
    // Sorting both sides leaves the order of the rows out of the comparison. It also loses the
    // header's place, so the header is checked again below: rfind with position 0 can match only
    // at the start of the text.
    EXPECT_EQ(fixtures::sortedLines(csv),
              fixtures::sortedLines("photo,status,teeth,files,errors,tooth_seg_sha256,tooth_roi_sha256\n" + in +
                                    "/a.png,ok,1,1,0" + networks + in + "/broken.jpg,unreadable,0,0,0" + networks +
                                    (dir / "in/more/a.jpg").string() + ",ok,1,1,0" + networks));
    EXPECT_EQ(csv.rfind("photo,status,teeth,files,errors,tooth_seg_sha256,tooth_roi_sha256\n", 0), 0u);
}

// Which network file of a folder the run uses, and what the run records of it: the
// larger network.bin when it is there, model.bin with --fixed-network or without it;
// a damaged network.bin stops the run before any photo instead of being passed over.
TEST_F(BatchRun, UsesAndRecordsEachFoldersNetwork)
{
    // Two of the segmentation files find a tooth and fixedNothing finds none. Putting one of each
    // into a folder lets the photo's status tell which file ran, apart from the digest that the
    // program itself reports.
    const std::string fixedTooth = fixtures::constantModelBytes(false, oneTooth);
    const std::string fixedNothing = fixtures::constantModelBytes(false, fixtures::nowhere);
    const std::string largerTooth = fixtures::constantNetworkBytes(false, oneTooth);
    const std::string roiFixed = fixtures::constantModelBytes(true, {4, -4, -4, 0, 0});
    const std::string roiLarger = fixtures::constantNetworkBytes(true, {4, -4, -4, 0, 0});
    // Overwrites the digest file with 64 zeros in the form "digest, two spaces, file name". The
    // cases call it after writeNetwork, so that the wrong digest is the one that stands when the
    // program starts.
    const auto wrongDigest = [](const fs::path& folder) {
        fixtures::writeBytes(folder / "network.sha256", std::string(64, '0') + "  network.bin\n");
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& models)> prepare;
        std::string options;
        int status;
        std::string line;      // a.png's line of batch.csv, or the error's text when status is 2
        std::string networks;  // the info record's network list
    };
    // One entry of the info record's network list. The digest is computed from the bytes the case
    // wrote, not taken from the program's output.
    const auto record = [](const char* folder, const char* file, const std::string& bytes) {
        return std::string("{\"folder\":\"") + folder + "\",\"file\":\"" + file + "\",\"sha256\":\"" +
               fixtures::sha256Hex(bytes) + "\"}";
    };
    const Case cases[] = {
        {"fixed network only", [&](const fs::path& m) { fixtures::writeModel(m / "tooth-seg", fixedTooth); }, "", 0,
         ",ok,1,1,0," + fixtures::sha256Hex(fixedTooth) + ",", record("tooth-seg", "model.bin", fixedTooth)},
        {"larger network beside a fixed one finding nothing",
         [&](const fs::path& m) {
             // model.bin finds nothing, so the expected "ok,1,1,0" can only come from network.bin.
             fixtures::writeModel(m / "tooth-seg", fixedNothing);
             fixtures::writeNetwork(m / "tooth-seg", largerTooth);
         },
         "", 0, ",ok,1,1,0," + fixtures::sha256Hex(largerTooth) + ",", record("tooth-seg", "network.bin", largerTooth)},
        {"--fixed-network beside a larger network",
         [&](const fs::path& m) {
             fixtures::writeModel(m / "tooth-seg", fixedNothing);
             fixtures::writeNetwork(m / "tooth-seg", largerTooth);
         },
         "--fixed-network ", 0, ",no teeth,0,0,0," + fixtures::sha256Hex(fixedNothing) + ",",
         record("tooth-seg", "model.bin", fixedNothing)},
        {"--fixed-network beside a damaged larger network",
         [&](const fs::path& m) {
             fixtures::writeModel(m / "tooth-seg", fixedTooth);
             fixtures::writeNetwork(m / "tooth-seg", largerTooth);
             // A wrong digest does no harm to a file that the option leaves unused: the run ends
             // with 0 and records model.bin.
             wrongDigest(m / "tooth-seg");
         },
         "--fixed-network ", 0, ",ok,1,1,0," + fixtures::sha256Hex(fixedTooth) + ",",
         record("tooth-seg", "model.bin", fixedTooth)},
        {"larger network with a wrong digest",
         [&](const fs::path& m) {
             fixtures::writeModel(m / "tooth-seg", fixedTooth);
             fixtures::writeNetwork(m / "tooth-seg", largerTooth);
             wrongDigest(m / "tooth-seg");
         },
         "", 2, "network.bin: not matching its digest in ", ""},
        {"larger network with a bad header",
         [&](const fs::path& m) {
             fixtures::writeModel(m / "tooth-seg", fixedTooth);
             // Only the first eight bytes change; the length and the rest stay as they were. The
             // expected text is about loading and not about the digest, so this covers another
             // refusal than the case above.
             fixtures::writeNetwork(m / "tooth-seg", "QLNNET00" + largerTooth.substr(8));
         },
         "", 2, "network.bin: cannot load the model (", ""},
        {"larger rectangle network refining",
         [&](const fs::path& m) {
             fixtures::writeModel(m / "tooth-seg", fixedTooth);
             fixtures::writeModel(m / "tooth-roi", roiFixed);
             // The file is chosen for each folder by itself: tooth-seg has only model.bin and uses
             // it, while tooth-roi uses its network.bin. The row therefore ends with one digest of
             // each kind.
             fixtures::writeNetwork(m / "tooth-roi", roiLarger);
         },
         "--refine ", 0, ",ok,1,1,0," + fixtures::sha256Hex(fixedTooth) + "," + fixtures::sha256Hex(roiLarger),
         record("tooth-seg", "model.bin", fixedTooth) + "," + record("tooth-roi", "network.bin", roiLarger)},
        {"damaged larger rectangle network refining",
         [&](const fs::path& m) {
             fixtures::writeModel(m / "tooth-seg", fixedTooth);
             fixtures::writeModel(m / "tooth-roi", roiFixed);
             fixtures::writeNetwork(m / "tooth-roi", roiLarger);
             wrongDigest(m / "tooth-roi");
         },
         "--refine ", 2, "tooth-roi/network.bin: not matching its digest in ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the network files of one case from being found by the
        // next.
        fixtures::TempDir work;
        c.prepare(work / "models");
        fs::create_directories(work / "out");
        const std::string photo = (dir / "in/a.png").string();
        const BatchOutcome run = runBatch(work.path(), "--models '" + (work / "models").string() + "' " + c.options +
                                                           "--quiet --coco '" + (work / "coco.json").string() +
                                                           "' --out '" + (work / "out").string() + "' '" + photo + "'");
        // Ends the whole test on a wrong status, because the files read further down exist only
        // after a run that went as expected.
        ASSERT_EQ(run.status, c.status) << run.err;
        // For a refused run, line holds the error text and networks is empty: there is neither a
        // run folder nor an annotation file to compare.
        if (c.status == 2) {
            EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_empty(work / "out"));
            EXPECT_FALSE(fs::exists(work / "coco.json"));
            continue;
        }
        EXPECT_EQ(fixtures::readBytes(onlyRunFolder(work / "out") / "batch.csv"),
                  "photo,status,teeth,files,errors,tooth_seg_sha256,tooth_roi_sha256\n" + photo + c.line + "\n");
        const std::string coco = fixtures::readBytes(work / "coco.json");
        EXPECT_EQ(coco.rfind("{\"info\":{\"description\":\"quillon-batch run\",\"networks\":[" + c.networks + "]},\n", 0),
                  0u)
            << coco;
    }
}

// --version names the version the program was built as, alone and before any photo
// argument is looked at, and writes nothing.
TEST_F(BatchRun, VersionIsTheProjectsAndNeedsNoPhoto)
{
    const std::string cases[] = {"--version", "--version '" + (dir / "nothing.jpg").string() + "'"};
    for (const std::string& arguments : cases) {
        const BatchOutcome run = runBatch(dir.path(), arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        EXPECT_EQ(run.out, "quillon-batch " QLN_PROJECT_VERSION "\n") << arguments;
        EXPECT_EQ(run.err, "") << arguments;
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("dental-", 0), 0u) << entry.path();
}

TEST_F(BatchRun, SetupErrorsStopBeforeAnythingIsWritten)
{
    // The first line is valid and the second has a word for its width, so the expected
    // "boxes.txt:2:" shows that the line number is the file's own.
    fixtures::writeBytes(dir / "boxes.txt", (dir / "in/a.png").string() + " 1 1 20 20\n" + (dir / "in/a.png").string() + " 1 1 twenty 20\n");
    fixtures::writeModel(dir / "damaged/tooth-seg", fixtures::constantModelBytes(false, oneTooth));
    fixtures::writeBytes(dir / "damaged/tooth-seg/model.sha256", std::string(64, '0') + "  model.bin\n");
    const std::string out = "--out '" + (dir / "out").string() + "' ";
    std::string photo(1, '\'');
    photo.append((dir / "in/a.png").string()).push_back('\'');
    // Arguments, and the text that the error output must contain. Apart from the one thing wrong
    // in each case the arguments are usable, so that text points to the cause.
    const std::pair<std::string, std::string> cases[] = {
        {models() + out, "no photo"},
        {models() + out + "--format tiff " + photo, "--format"},
        {models() + out + "'" + (dir / "nothing.jpg").string() + "'", "nothing.jpg"},
        {models() + out + "--boxes '" + (dir / "boxes.txt").string() + "' " + photo, "boxes.txt:2:"},
        {models() + out + "--boxes '" + (dir / "none.txt").string() + "' " + photo, "none.txt"},
        {"--models '" + (dir / "damaged").string() + "' " + out + photo, "model.bin"},
    };
    for (const auto& [arguments, mentioned] : cases) {
        const BatchOutcome run = runBatch(dir.path(), arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.err.find(mentioned), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << arguments;
    }
}

TEST_F(BatchRun, WritesExactlyWhatTheWindowsExportWrites)
{
    // The desktop program: open the photo, find the teeth, export them.
    fs::create_directories(dir / "window");
    qln::test::FakeShell shell;
    shell.folder = dir.path();
    shell.otherwise = qln::Answer::Yes;
    shell.folderResults.push_back(dir / "window");
    auto app = shell.start();
    app->load(dir / "in/a.png", -1);
    app->autoRun();
    // The worker has to finish before deliverResults, which is expected to find exactly one result
    // waiting. The joinable check matters because joining a thread that is not running throws.
    if (app->worker.joinable()) app->worker.join();
    ASSERT_EQ(shell.deliverResults(), 1u);
    ASSERT_EQ(app->teeth.size(), 1u);
    app->exportAll();
    app->closeSequence();
    const fs::path windowFolder = onlyRunFolder(dir / "window");
    ASSERT_FALSE(windowFolder.empty());

    const BatchOutcome run = runBatch(dir.path(), models() + "--quiet --out '" + (dir / "out").string() + "' '" +
                                             (dir / "in/a.png").string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    // The batch run adds a folder per photo inside its run folder, while the window's export puts
    // the files straight into its own. Hence the extra "a" on this side only.
    const fs::path batchFolder = onlyRunFolder(dir / "out") / "a";
    const auto expected = filesOf(windowFolder);
    // Keeps two empty folders from passing as equal. The two files are the manifest and the
    // picture of the one tooth.
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(filesOf(batchFolder), expected);
}

// The photo is 120 x 90. The rectangle at 118,10 keeps only 2 of its 30 columns after clipping and
// is dropped; the one at 90,60 shrinks from 50 x 50 to 30 x 30 and stays. The second, 12 to 48
// both ways, lies inside the first, 10 to 50, so the outcome depends on the first having been
// segmented before it.
TEST_F(BatchRun, BoxesAreSegmentedOneAfterAnotherAsTheRectangleToolDoes)
{
    const std::string photo = (dir / "in/a.png").string();
    // The second rectangle lies on the first, manual object and is refused;
    // the third is too small after clipping; the fourth is clipped and kept.
    fixtures::writeBytes(dir / "boxes.txt", photo + " 10 10 40 40\n" + photo + " 12 12 36 36\n" + photo +
                                                " 118 10 30 30\n" + photo + " 90 60 50 50\n");
    const BatchOutcome run = runBatch(dir.path(), models() + "--out '" + (dir / "out").string() + "' --boxes '" +
                                             (dir / "boxes.txt").string() + "' '" + photo + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path folder = onlyRunFolder(dir / "out") / "a";
    const std::string manifest = fixtures::readBytes(folder / "manifest.csv");
    // Objects are numbered as they are kept, not by their line in the boxes file: the first
    // rectangle becomes 1 and the fourth becomes 2. The refused ones leave no row and do not
    // change the exit status.
    EXPECT_NE(manifest.find("1,,0,manual,,"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("2,,0,manual,,"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("3,,0,manual"), std::string::npos) << manifest;
    EXPECT_TRUE(fs::exists(folder / "tooth-T002.png"));
}

}  // namespace
