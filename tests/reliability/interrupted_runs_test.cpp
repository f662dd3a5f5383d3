// Records that must survive: an export or a batch run killed at any moment
// leaves a manifest and a batch.csv that list exactly what was finished; a
// disk that fails the manifest leaves its complete lines and the pictures, and
// the user is told; setup failures of the batch tool give the system's reason;
// boxes beyond a photo's 96 objects are reported, not run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/export_files.h"
#include "app/fake_shell.h"
#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "reliability/fault_fs.h"
#include "support/sanitizer.h"
#include "support/text_lines.h"
#include "tools/batch/run_file.h"

namespace {

namespace fs = std::filesystem;
using faultfs::entriesBelow;
using faultfs::OpenInterceptor;
using faultfs::Tmpfs;
using fixtures::block;
using fixtures::quoted;
using fixtures::readBytes;
using fixtures::writeBytes;

const fs::path batchProgram = fs::path(QLN_BINARY_DIR) / "quillon-batch";

// A child process that waits for go() before it runs its work, so that the
// interceptor that will kill it is in place first.
class Child {
public:
    template <typename Work>
    explicit Child(Work work)
    {
        if (::pipe(gate_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(gate_[1]);
            char go = 0;
            if (::read(gate_[0], &go, 1) != 1) ::_exit(3);
            work();
            ::_exit(0);
        }
        ::close(gate_[0]);
    }
    pid_t pid() const { return pid_; }
    void go() const { (void)!::write(gate_[1], "g", 1); }
    // The wait status once the child has ended.
    int wait() const
    {
        ::close(gate_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return status;
    }

private:
    int gate_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Lets the child run under an interceptor that kills it at the first open for which
// killsAt holds, on a disk that offers files without a name or (unnamed false) acts
// as one that has none, and asserts that the child died of that kill. Skips the test
// where no interceptor can be set up; callers return when stopped().
void runUntilKilled(const Child& child, const fs::path& mountPoint, bool unnamed,
                    const std::function<bool(const fs::path&)>& killsAt, bool directories = false)
{
    OpenInterceptor interceptor(mountPoint,
                                faultfs::unnamedFiles(unnamed,
                                                      [&](const fs::path& opened) {
                                                          if (killsAt(opened)) ::kill(child.pid(), SIGKILL);
                                                          return true;
                                                      }),
                                directories);
    REQUIRE_INTERCEPTOR(interceptor);
    child.go();
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

bool stopped() { return ::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure(); }

std::vector<qln::Tooth> smallBlocks(int count)
{
    std::vector<qln::Tooth> teeth;
    for (int i = 0; i < count; ++i) teeth.push_back(block({(i * 9) % 280, (i * 13) % 280, 8, 8}, i + 1));
    return teeth;
}

qln::ExportSettings noMargin()
{
    qln::ExportSettings settings;
    settings.marginPercent = 0;
    return settings;
}

// Killed while the fourth picture is being written: the manifest lists the
// three finished pictures, each complete, and nothing else. The fourth picture
// leaves nothing where its file had no name yet, and its partial file where the
// file system has no files without names.
TEST(KilledExport, ManifestListsExactlyThePicturesThatWereFinished)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "files without a name" : "partial files");
        Tmpfs disk("size=16m");
        REQUIRE_MOUNT(disk);
        const fs::path folder = disk / "out";
        fs::create_directories(folder);
        const unsigned long long freeBefore = disk.freeBytes();
        const qln::Image photo = fixtures::photo(300, 300);
        const std::vector<qln::Tooth> teeth = smallBlocks(6);
        Child child([&] { qln::writeExport(photo, teeth, noMargin(), folder); });
        int pictures = 0;
        runUntilKilled(child, disk.path(), unnamed,
                       [&](const fs::path& opened) { return faultfs::isNewPictureFile(opened) && ++pictures == 4; });
        if (stopped()) return;
        std::string expected = qln::manifestHeader();
        for (size_t i = 0; i < 3; ++i)
            expected += qln::manifestLine(teeth[i], qln::exportFileName(teeth[i], false), true);
        EXPECT_EQ(readBytes(folder / "manifest.csv"), expected);
        std::set<std::string> entries{"manifest.csv", "tooth-T001.png", "tooth-T002.png", "tooth-T003.png"};
        if (!unnamed) entries.insert("tooth-T004.png.partial");
        EXPECT_EQ(entriesBelow(folder), entries);
        for (const char* name : {"tooth-T001.png", "tooth-T002.png", "tooth-T003.png"})
            EXPECT_EQ(qln::readImage(folder / name).width, 8) << name;
        if (unnamed) {
            // Nothing of the fourth picture holds space once its writer is gone.
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            EXPECT_EQ(disk.freeBytes(), freeBefore);
        }
    }
}

// Pictures written together and killed at a moment of the batch: the manifest
// lists exactly the pictures of the batches that were finished, every name is a
// complete picture, and what the kill cut short is at most partial files or
// complete pictures not yet listed.
TEST(KilledExport, PicturesWrittenTogetherAreListedBatchByBatch)
{
    struct Case {
        const char* name;
        size_t together;
        int killAt;     // the new picture file whose opening kills, 1 for the first; 0: the folder's sync
        size_t listed;  // pictures in the manifest
        std::set<std::string> entries;
        std::set<std::string> partialFiles;  // left as well where the file system has no files without names
    };
    const Case cases[] = {
        {"while the fourth of one batch is written", 16, 4, 0, {"manifest.csv"},
         {"tooth-T001.png.partial", "tooth-T002.png.partial", "tooth-T003.png.partial", "tooth-T004.png.partial"}},
        {"while the second batch is written", 4, 6, 4,
         {"manifest.csv", "tooth-T001.png", "tooth-T002.png", "tooth-T003.png", "tooth-T004.png"},
         {"tooth-T005.png.partial", "tooth-T006.png.partial"}},
        {"when the names are being synced", 16, 0, 0,
         {"manifest.csv", "tooth-T001.png", "tooth-T002.png", "tooth-T003.png", "tooth-T004.png", "tooth-T005.png",
          "tooth-T006.png"},
         {}},
    };
    for (const Case& c : cases)
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(unnamed ? "files without a name" : "partial files");
        Tmpfs disk("size=16m");
        REQUIRE_MOUNT(disk);
        const fs::path folder = disk / "out";
        fs::create_directories(folder);
        const qln::Image photo = fixtures::photo(300, 300);
        const std::vector<qln::Tooth> teeth = smallBlocks(6);
        Child child([&] { qln::writeExport(photo, teeth, noMargin(), folder, c.together); });
        int pictures = 0;
        runUntilKilled(
            child, disk.path(), unnamed,
            [&](const fs::path& opened) {
                return c.killAt == 0 ? opened == folder : faultfs::isNewPictureFile(opened) && ++pictures == c.killAt;
            },
            true);
        if (stopped()) return;
        std::set<std::string> entries = c.entries;
        if (!unnamed) entries.insert(c.partialFiles.begin(), c.partialFiles.end());
        std::string expected = qln::manifestHeader();
        for (size_t i = 0; i < c.listed; ++i)
            expected += qln::manifestLine(teeth[i], qln::exportFileName(teeth[i], false), true);
        EXPECT_EQ(readBytes(folder / "manifest.csv"), expected);
        EXPECT_EQ(entriesBelow(folder), entries);
        for (const std::string& name : entries) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
                EXPECT_EQ(qln::readImage(folder / name).width, 8) << name;
            }
        }
    }
}

// The batch tool killed while the third photo's first picture is written:
// batch.csv lists the two photos that were done.
TEST(KilledBatchRun, BatchCsvListsThePhotosThatWereDone)
{
    if (!fs::exists(batchProgram)) GTEST_SKIP() << "quillon-batch not built";
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, {6, 6, -6, 0, 0}));
    // The same bytes four times: equally large, so they are taken in the order given.
    std::vector<std::string> photos;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        if (photos.empty()) qln::writeImage(dir / name, fixtures::photo(60, 40), false, 95);
        else fs::copy_file(dir / "a.png", dir / name);
        photos.push_back((dir / name).string());
    }
    std::string command = "exec " + quoted(batchProgram) + " --quiet --threads 1 --models " + quoted(dir / "models");
    for (const std::string& photo : photos) {
        command += ' ';
        command += fixtures::quoted(photo);
    }
    const std::string networks = fixtures::batchCsvNetworks(fixtures::constantModelBytes(false, {6, 6, -6, 0, 0}));
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "files without a name" : "partial files");
        Tmpfs disk("size=16m");
        REQUIRE_MOUNT(disk);
        const std::string run = command + " --out " + quoted(disk.path()) + " >/dev/null 2>&1";
        Child child([&] { ::execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr)); });
        runUntilKilled(child, disk.path(), unnamed, [](const fs::path& opened) {
            return faultfs::isNewPictureFile(opened) && opened.parent_path().filename() == "c";
        });
        if (stopped()) return;
        std::vector<fs::path> runs;
        for (const auto& entry : fs::directory_iterator(disk.path())) runs.push_back(entry.path());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(readBytes(runs[0] / "batch.csv"), fixtures::batchCsvHeader + photos[0] + ",ok,1,1,0" + networks +
                                                        "\n" + photos[1] + ",ok,1,1,0" + networks + "\n");
        EXPECT_EQ(readBytes(runs[0] / "c/manifest.csv"), qln::manifestHeader());
        std::set<std::string> entries{"manifest.csv"};
        if (!unnamed) entries.insert("tooth-T001.png.partial");
        EXPECT_EQ(entriesBelow(runs[0] / "c"), entries);
    }
}

// A run file (the annotation file, the review page) beside the partial files of
// earlier runs that were killed: written without a partial name where the file
// system has files without a name, else through the next free partial name; a kill
// while it is written leaves nothing in the first case and that partial file in the
// second, and never a run file that is not whole.
TEST(KilledRunFile, LeavesNothingOrItsOwnPartialFile)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "files without a name" : "partial files");
        Tmpfs disk("size=4m");
        REQUIRE_MOUNT(disk);
        writeBytes(disk / "run.json.partial", "stale");
        const std::set<std::string> stale{"run.json.partial"};
        const std::string bytes(100000, 'x');
        {
            OpenInterceptor interceptor(disk.path(), faultfs::unnamedFiles(unnamed, [](const fs::path&) { return true; }));
            REQUIRE_INTERCEPTOR(interceptor);
            std::string reason;
            EXPECT_TRUE(qln::batch::canCreateRunFile(disk / "run.json", reason)) << reason;
            EXPECT_EQ(entriesBelow(disk.path()), stale);
            ASSERT_TRUE(qln::batch::writeRunFile(disk / "run.json", bytes, reason)) << reason;
        }
        EXPECT_EQ(readBytes(disk / "run.json"), bytes);
        EXPECT_EQ(entriesBelow(disk.path()), (std::set<std::string>{"run.json", "run.json.partial"}));
        fs::remove(disk / "run.json");

        Child child([&] {
            std::string reason;
            qln::batch::writeRunFile(disk / "run.json", bytes, reason);
        });
        runUntilKilled(child, disk.path(), unnamed, [](const fs::path& opened) {
            return faultfs::isUnnamedFile(opened) || opened.filename() == "run.json.2.partial";
        });
        if (stopped()) return;
        std::set<std::string> left = stale;
        if (!unnamed) left.insert("run.json.2.partial");
        EXPECT_EQ(entriesBelow(disk.path()), left);
    }
}

// ----- a manifest that the disk fails ------------------------------------------------

// A tmpfs with exactly `pages` free pages of 4 KiB left.
struct NearlyFullDisk {
    Tmpfs disk{"size=64k"};
    explicit NearlyFullDisk(unsigned long long pages)
    {
        if (!disk.mounted()) return;
        writeBytes(disk / "filler", std::string(disk.freeBytes() - pages * 4096, 'x'));
    }
};

// Room for the manifest's first page and two small pictures: the two pictures
// are written, the others fail, and the manifest keeps every line that fits
// its page; the line the disk cut short is gone, so the file stays valid.
std::string expectedPrefix(const std::vector<qln::Tooth>& teeth, int written, size_t room)
{
    std::string all = qln::manifestHeader();
    for (size_t i = 0; i < teeth.size(); ++i)
        all += qln::manifestLine(teeth[i], qln::exportFileName(teeth[i], false), static_cast<int>(i) < written);
    const size_t end = all.rfind('\n', room - 1);
    return all.substr(0, end + 1);
}

TEST(ManifestOnFullDisk, KeepsEveryCompleteLineAndThePictures)
{
    NearlyFullDisk full(3);
    REQUIRE_MOUNT(full.disk);
    fs::create_directories(full.disk / "out");
    ASSERT_EQ(full.disk.freeBytes(), 3u * 4096);
    const std::vector<qln::Tooth> teeth = smallBlocks(150);
    const qln::ExportReport report = qln::writeExport(fixtures::photo(300, 300), teeth, noMargin(), full.disk / "out");
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.failed, 148);
    EXPECT_FALSE(report.manifestWritten);
    EXPECT_TRUE(report.manifestKept);
    EXPECT_EQ(report.manifestFailure, "No space left on device");
    const std::string manifest = readBytes(full.disk / "out/manifest.csv");
    EXPECT_EQ(manifest, expectedPrefix(teeth, 2, 4096));
    EXPECT_GT(manifest.size(), 3000u);
    EXPECT_EQ(entriesBelow(full.disk / "out"), (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-T002.png"}));
}

// In the window: the summary says that the manifest is incomplete, why, and
// where the pictures are; the pictures and the manifest's lines stay.
TEST(ManifestOnFullDisk, WindowSaysTheManifestIsIncompleteAndWhereThePicturesAre)
{
    NearlyFullDisk full(3);
    REQUIRE_MOUNT(full.disk);
    qln::test::FakeShell shell;
    std::unique_ptr<App> app = shell.start();
    app->image = fixtures::photo(300, 300);
    app->teeth = smallBlocks(150);
    for (qln::Tooth& tooth : app->teeth) tooth.reviewed = true;
    shell.type(controlId::margin, "0");
    app->dirty = true;
    shell.folderResults.push_back(full.disk.path());
    app->exportAll();
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(full.disk.path()))
        if (entry.path().filename().string().rfind("dental-", 0) == 0) folder = entry.path();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Экспортировано: 2\nОшибок: 148\nПапка: " + folder.string() +
                                              "\nМанифест manifest.csv неполон (No space left on device).\n"
                                              "Записанные изображения находятся в папке: " +
                                              folder.string());
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
    EXPECT_TRUE(app->dirty);
    EXPECT_EQ(readBytes(folder / "manifest.csv"), expectedPrefix(app->teeth, 2, 4096));
    EXPECT_EQ(entriesBelow(folder), (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-T002.png"}));
}

// The batch tool on a disk with room for batch.csv only: the photo's picture
// and its manifest both fail, and the message says so, with where the
// pictures would be; the run exits with 1.
TEST(ManifestOnFullDisk, BatchSaysTheManifestIsMissingAndFailsTheRun)
{
    if (!fs::exists(batchProgram)) GTEST_SKIP() << "quillon-batch not built";
    NearlyFullDisk full(1);
    REQUIRE_MOUNT(full.disk);
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, {6, 6, -6, 0, 0}));
    qln::writeImage(dir / "photo.png", fixtures::photo(60, 40), false, 95);
    const std::string command = quoted(batchProgram) + " --quiet --threads 1 --models " + quoted(dir / "models") +
                                " --out " + quoted(full.disk.path()) + " " + quoted(dir / "photo.png") + " >/dev/null 2>" +
                                quoted(dir / "err.txt");
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    fs::path run;
    for (const auto& entry : fs::directory_iterator(full.disk.path()))
        if (entry.is_directory()) run = entry.path();
    ASSERT_FALSE(run.empty());
    const std::string errors = readBytes(dir / "err.txt");
    EXPECT_NE(errors.find("1 of 1 pictures could not be written (No space left on device); the manifest " +
                          (run / "photo/manifest.csv").string() +
                          " is missing (No space left on device); nothing of it was written"),
              std::string::npos)
        << errors;
    // The folder the disk left empty is gone.
    EXPECT_FALSE(fs::exists(run / "photo"));
    EXPECT_EQ(readBytes(run / "batch.csv"),
              fixtures::batchCsvHeader + (dir / "photo.png").string() + ",write errors,1,0,2" +
                  fixtures::batchCsvNetworks(fixtures::constantModelBytes(false, {6, 6, -6, 0, 0})) + "\n");
}

// ----- the batch tool's setup failures and its boxes --------------------------------

std::pair<int, std::string> runBatch(const fs::path& work, const std::string& arguments)
{
    const std::string command =
        quoted(batchProgram) + " --quiet --threads 1 " + arguments + " >/dev/null 2>" + quoted(work / "err.txt");
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readBytes(work / "err.txt")};
}

// A read-only or too long --out is refused with the system's reason, and a
// loop of symbolic links among the photos is a failed photo with that reason.
TEST(BatchSetup, FailuresGiveTheSystemsReason)
{
    if (!fs::exists(batchProgram)) GTEST_SKIP() << "quillon-batch not built";
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, {6, 6, -6, 0, 0}));
    qln::writeImage(dir / "photo.png", fixtures::photo(60, 40), false, 95);
    fs::create_symlink("loop.jpg", dir / "loop.jpg");
    const std::string models = "--models '" + (dir / "models").string() + "' ";
    const std::string photo = " '" + (dir / "photo.png").string() + "'";
    Tmpfs readOnly("size=1m");
    REQUIRE_MOUNT(readOnly);
    ASSERT_TRUE(readOnly.remountReadOnly());
    const std::string tooLong = (dir / std::string(300, 'x')).string();
    struct Case {
        const char* name;
        std::string arguments;
        std::string message;
        int status = 2;
    };
    const Case cases[] = {
        {"read-only --out", models + "--out '" + readOnly.path().string() + "'" + photo,
         readOnly.path().string() + ": cannot create the run folder (cannot create export folder (Read-only file system))"},
        {"too long --out", models + "--out '" + tooLong + "'" + photo,
         tooLong + ": cannot create the folder (File name too long)"},
        {"loop of symbolic links", models + "--out '" + dir.path().string() + "' '" + (dir / "loop.jpg").string() + "'",
         (dir / "loop.jpg").string() + ": cannot read the photo (Too many levels of symbolic links)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, errors] = runBatch(dir.path(), c.arguments);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

// 100 boxes for one photo: the first 96 become objects, and the 4 the photo
// has no room for are reported (and never segmented).
TEST(BatchBoxes, BoxesBeyondTheObjectCapAreReported)
{
    if (!fs::exists(batchProgram)) GTEST_SKIP() << "quillon-batch not built";
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-roi", fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
    qln::writeImage(dir / "photo.png", fixtures::photo(200, 200), false, 95);
    std::string boxes;
    for (int i = 0; i < 100; ++i)
        boxes += (dir / "photo.png").string() + " " + std::to_string(20 * (i % 10) + 2) + " " +
                 std::to_string(20 * (i / 10) + 2) + " 16 16\n";
    writeBytes(dir / "boxes.txt", boxes);
    fs::create_directories(dir / "out");
    const auto [status, errors] = runBatch(dir.path(), "--models '" + (dir / "models").string() + "' --out '" +
                                                           (dir / "out").string() + "' --boxes '" +
                                                           (dir / "boxes.txt").string() + "' '" +
                                                           (dir / "photo.png").string() + "'");
    EXPECT_EQ(status, 0) << errors;
    EXPECT_NE(errors.find((dir / "photo.png").string() +
                          ": 4 of 100 boxes not used: a photo holds at most 96 objects"),
              std::string::npos)
        << errors;
    fs::path run;
    for (const auto& entry : fs::directory_iterator(dir / "out")) run = entry.path();
    EXPECT_EQ(readBytes(run / "batch.csv"),
              fixtures::batchCsvHeader + (dir / "photo.png").string() + ",ok,96,96,0" +
                  fixtures::batchCsvNetworks({}, fixtures::constantModelBytes(true, {4, -4, -4, 0, 0})) + "\n");
}

}  // namespace

namespace {

// Memory running out, at the read of a 48-megapixel photo or at its pictures
// (the address space limited by the shell), is named in the system's words,
// never as a library's internal name for it.
TEST(BatchOutOfMemory, TheSystemsReasonIsGiven)
{
    if (fixtures::underSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides the figures this test reads";
    if (!fs::exists(batchProgram)) GTEST_SKIP() << "quillon-batch not built";
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, {6, 6, -6, 0, 0}));
    qln::Image photo;
    photo.width = 6000;
    photo.height = 8000;
    photo.pixels.assign(size_t{6000} * 8000 * 4, 128);
    qln::writeImage(dir / "big.png", photo, false, 95);
    photo = {};
    const struct {
        const char* kilobytes;
        const char* where;
    } cases[] = {{"180000", "big.png: cannot read the photo (Cannot allocate memory)"},
                 {"300000", "big.png: 1 of 1 pictures could not be written (Cannot allocate memory)"}};
    for (const auto& c : cases) {
        const char* kilobytes = c.kilobytes;
        SCOPED_TRACE(kilobytes);
        fs::remove_all(dir / "out");
        const std::string command = std::string("ulimit -v ") + kilobytes + "; " + quoted(batchProgram) +
                                    " --quiet --threads 1 --models " + quoted(dir / "models") + " --out " +
                                    quoted(dir / "out") + " " + quoted(dir / "big.png") + " >/dev/null 2>" +
                                    quoted(dir / "err.txt");
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        const std::string errors = readBytes(dir / "err.txt");
        EXPECT_NE(errors.find(c.where), std::string::npos) << errors;
        EXPECT_EQ(errors.find("bad_alloc"), std::string::npos) << errors;
    }
}

}  // namespace
