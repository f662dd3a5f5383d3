// What a write leaves behind when the disk fails it: a full disk, a file
// system out of inodes, a read-only folder, a name taken while the partial
// file is being written, a folder whose new names cannot be synced, a manifest
// that cannot be created. In every case
// nothing existing is touched, no partial file remains, and the outcome is
// reported as it happened.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/export_files.h"
#include "app/fake_shell.h"
#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/picture_batch.h"
#include "reliability/fault_fs.h"

namespace {

namespace fs = std::filesystem;
using faultfs::entriesBelow;
using faultfs::OpenInterceptor;
using faultfs::Tmpfs;
using fixtures::block;
using fixtures::readBytes;

// A photo of random bytes: PNG and JPEG cannot compress it, so its size on disk is known roughly.
qln::Image noise(int width, int height, unsigned seed = 7)
{
    qln::Image image;
    image.width = width;
    image.height = height;
    // The cast comes first so the whole product is computed in size_t rather than int. A 256 x 256
    // picture gets 262144 bytes, of which 196608 are random colour bytes, three times what a 64
    // KiB disk holds.
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    // The generator starts from the seed on each call, so two calls with the same arguments give
    // identical pixels. The read-back check on small.png relies on this when it calls noise(8, 8)
    // a second time.
    std::mt19937 random(seed);
    // Every fourth byte is a constant 255 and only the other three are random, so the
    // incompressible part of a picture is width * height * 3 bytes.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i % 4 == 3) ? 255 : random() & 0xFF;
    return image;
}

// Turns the outcome of an action into text, so that a test can compare the exact message in one
// line. An action that returns normally gives "no error", which makes a missing exception show up
// as a plain string mismatch. Something thrown that is not a std::exception passes through to the
// test framework.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A batch's outcomes as texts: "" for a picture written, else its error.
std::vector<std::string> outcomeTexts(const std::vector<std::exception_ptr>& outcomes)
{
    std::vector<std::string> texts;
    for (const std::exception_ptr& outcome : outcomes)
        texts.push_back(outcome ? errorOf([&] { std::rethrow_exception(outcome); }) : "");
    return texts;
}

// Someone else's picture, linked under `name` in the folder where the writer opens
// its `picture`-th new picture file (a file without a name, or a partial file where
// the file system has none), at the moment it opens it: the name is taken during
// that write.
struct NameTakenDuringTheWrite {
    static constexpr const char* theirs = "someone else's picture";
    std::atomic<int> opened{0};  // new picture files opened
    std::atomic<int> times{0};   // names taken
    OpenInterceptor interceptor;

    NameTakenDuringTheWrite(const Tmpfs& disk, const std::string& name, int picture = 1, bool unnamedFiles = true)
        : interceptor(disk.path(),
                      faultfs::unnamedFiles(unnamedFiles, [this, source = placeTheirs(disk), name, picture](const fs::path& file) {
                          if (faultfs::isNewPictureFile(file) && ++opened == picture) {
                              ++times;
                              EXPECT_EQ(::link(source.c_str(), (file.parent_path() / name).c_str()), 0);
                          }
                          return true;
                      }))
    {
    }
    static fs::path placeTheirs(const Tmpfs& disk)
    {
        fs::create_directories(disk / "elsewhere");
        fixtures::writeBytes(disk / "elsewhere/theirs", theirs);
        return disk / "elsewhere/theirs";
    }
};

// ----- qln::writeImage ---------------------------------------------------------

TEST(WriteImageOnFailingDisks, NothingIsLeftAndNothingExistingChanges)
{
    struct Case {
        const char* name;
        const char* options;
        int side;  // of the noise picture
        bool jpeg;
        bool readOnly;
        const char* error;
    };
    // With nr_inodes=2 the root folder uses one inode and earlier.png the other, so that case
    // fails at creating a file, although a 16 x 16 picture would easily fit in 1 MiB. The
    // full-disk cases fail for lack of blocks instead.
    const Case cases[] = {
        {"full disk, PNG", "size=64k", 256, false, false, "Windows imaging codec error"},
        {"full disk, JPEG", "size=64k", 256, true, false, "Windows imaging codec error"},
        {"no inode left for the partial file", "size=1m,nr_inodes=2", 16, false, false,
         "Windows imaging codec error"},
        {"read-only folder", "size=1m", 16, false, true, "Windows imaging codec error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own disk, unmounted at the end of the iteration, so one case cannot
        // use up space or inodes of the next. A failed mount skips the whole test, not just this
        // case, because the skip returns from the test body.
        Tmpfs disk(c.options);
        REQUIRE_MOUNT(disk);
        // Must come before the remount below: once the disk is read-only this file could not be
        // created.
        fixtures::writeBytes(disk / "earlier.png", "an earlier export");
        if (c.readOnly) {
            ASSERT_TRUE(disk.remountReadOnly());
        }
        // Both snapshots are taken after earlier.png exists and the disk has its final mode, so
        // any difference afterwards comes from writeImage alone.
        const auto before = entriesBelow(disk.path());
        const unsigned long long freeBefore = disk.freeBytes();

        EXPECT_EQ(errorOf([&] { qln::writeImage(disk / "tooth-T001.png", noise(c.side, c.side), c.jpeg, 100); }),
                  c.error);
        EXPECT_EQ(entriesBelow(disk.path()), before);
        // The list of names would miss a file that was unlinked but is still held open; its blocks
        // would still be missing from the free count.
        EXPECT_EQ(disk.freeBytes(), freeBefore);  // no partial data left anywhere
        EXPECT_EQ(readBytes(disk / "earlier.png"), "an earlier export");
        // An existing name is refused before the disk is even asked.
        EXPECT_EQ(errorOf([&] { qln::writeImage(disk / "earlier.png", noise(4, 4), c.jpeg, 90); }),
                  "Output already exists");
        EXPECT_EQ(readBytes(disk / "earlier.png"), "an earlier export");
    }
}

TEST(WriteImageOnFailingDisks, SmallPictureStillFitsWhereALargeOneFailed)
{
    Tmpfs disk("size=64k");
    REQUIRE_MOUNT(disk);
    EXPECT_THROW(qln::writeImage(disk / "large.png", noise(256, 256), false, 95), std::runtime_error);
    // This can succeed only if the failed write gave its blocks back: the large picture ran the 64
    // KiB disk full, and the small one still needs room for its own data.
    qln::writeImage(disk / "small.png", noise(8, 8), false, 95);
    EXPECT_EQ(entriesBelow(disk.path()), (std::set<std::string>{"small.png"}));
    // An exact comparison works because PNG is lossless and noise() repeats the same pixels for
    // the same seed.
    EXPECT_EQ(qln::readImage(disk / "small.png").pixels, noise(8, 8).pixels);
}

// The target name is taken by someone else after the partial file was created
// and before it is committed: the commit refuses, the other file is kept, the
// partial file is removed.
TEST(WriteImageOnFailingDisks, TargetAppearingDuringTheWriteIsNeverReplaced)
{
    for (const bool jpeg : {false, true})
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
        SCOPED_TRACE(unnamed ? "a file without a name" : "a partial file");
        Tmpfs disk("size=4m");
        REQUIRE_MOUNT(disk);
        fs::create_directories(disk / "out");
        const fs::path target = disk / "out/tooth-FDI-11.png";
        {
            NameTakenDuringTheWrite taken(disk, "tooth-FDI-11.png", 1, unnamed);
            REQUIRE_INTERCEPTOR(taken.interceptor);
            EXPECT_EQ(errorOf([&] { qln::writeImage(target, noise(32, 24), jpeg, 90); }), "Cannot commit image file");
            EXPECT_EQ(taken.times.load(), 1);
        }
        EXPECT_EQ(entriesBelow(disk / "out"), (std::set<std::string>{"tooth-FDI-11.png"}));
        EXPECT_EQ(readBytes(target), NameTakenDuringTheWrite::theirs);
    }
}

// ----- qln::PictureBatch ----------------------------------------------------------

// Refuses every open of one folder (the open that syncs its entries) on the disk.
struct FolderSyncRefused {
    OpenInterceptor interceptor;
    FolderSyncRefused(const Tmpfs& disk, const fs::path& folder)
        : interceptor(disk.path(), [folder](const fs::path& opened) { return opened != folder; }, true)
    {
    }
};

// A batch over two folders whose second folder cannot be synced: the pictures of
// the first are on disk, those of the second are taken back, none of them partial.
TEST(PictureBatchOnFailingDisk, FolderThatCannotBeSyncedLosesOnlyItsOwnPictures)
{
    Tmpfs disk("size=4m");
    REQUIRE_MOUNT(disk);
    fs::create_directories(disk / "a");
    fs::create_directories(disk / "b");
    std::vector<std::string> results;
    {
        FolderSyncRefused refused(disk, disk / "b");
        REQUIRE_INTERCEPTOR(refused.interceptor);
        qln::PictureBatch batch;
        batch.add(disk / "a/one.png", noise(8, 6, 1), false, 90);
        batch.add(disk / "b/two.png", noise(8, 6, 2), false, 90);
        batch.add(disk / "a/three.jpg", noise(16, 16, 3), true, 90);
        batch.add(disk / "b/four.png", noise(8, 6, 4), false, 90);
        EXPECT_EQ(batch.size(), 4u);
        results = outcomeTexts(batch.commit());
        EXPECT_EQ(batch.size(), 0u);
    }
    EXPECT_EQ(results, (std::vector<std::string>{"", "Cannot commit image file", "", "Cannot commit image file"}));
    EXPECT_EQ(entriesBelow(disk.path()), (std::set<std::string>{"a", "a/one.png", "a/three.jpg", "b"}));
    EXPECT_EQ(qln::readImage(disk / "a/one.png").pixels, noise(8, 6, 1).pixels);
    EXPECT_EQ(qln::readImage(disk / "a/three.jpg").width, 16);
}

// Pictures added and never committed (the caller gave up, or threw) leave nothing;
// a refused add leaves the batch as it was and the existing file untouched.
TEST(PictureBatchOnFailingDisk, UncommittedAndRefusedPicturesLeaveNothing)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "files without a name" : "partial files");
        Tmpfs disk("size=64k");
        REQUIRE_MOUNT(disk);
        fixtures::writeBytes(disk / "earlier.png", "an earlier export");
        const unsigned long long freeBefore = disk.freeBytes();
        {
            OpenInterceptor interceptor(disk.path(), faultfs::unnamedFiles(unnamed, [](const fs::path&) { return true; }));
            REQUIRE_INTERCEPTOR(interceptor);
            qln::PictureBatch batch;
            batch.add(disk / "one.png", noise(8, 8), false, 90);
            EXPECT_EQ(errorOf([&] { batch.add(disk / "earlier.png", noise(8, 8), false, 90); }),
                      "Output already exists");
            EXPECT_EQ(errorOf([&] { batch.add(disk / "large.png", noise(256, 256), false, 90); }),
                      "Windows imaging codec error");  // the disk is full
            EXPECT_EQ(batch.size(), 1u);
            // The picture waiting for its commit holds disk space, under no name or its partial one.
            EXPECT_LT(disk.freeBytes(), freeBefore);
            const std::set<std::string> waiting =
                unnamed ? std::set<std::string>{"earlier.png"} : std::set<std::string>{"earlier.png", "one.png.partial"};
            EXPECT_EQ(entriesBelow(disk.path()), waiting);
        }
        EXPECT_EQ(entriesBelow(disk.path()), (std::set<std::string>{"earlier.png"}));
        EXPECT_EQ(disk.freeBytes(), freeBefore);
        EXPECT_EQ(readBytes(disk / "earlier.png"), "an earlier export");
    }
}

// ----- qln::writeExport / qln::exportTeeth ---------------------------------------

struct ExportOnFailingDisk : ::testing::Test {
    // 300 x 300 noise: object 2's crop needs far more than a 128 KiB disk, objects 1 and 3 a page each.
    qln::Image photo = noise(300, 300);
    // Object 2 covers the whole photo, 300 * 300 * 3 = 270000 random bytes against 131072 on a 128
    // KiB disk. It stands in the middle so that object 3 shows whether the export goes on after a
    // failure.
    std::vector<qln::Tooth> teeth{block({0, 0, 8, 8}, 1), block({0, 0, 300, 300}, 2), block({20, 20, 8, 8}, 3)};
    qln::ExportSettings settings;  // PNG, margin 5
    // A fixed time keeps the export independent of the clock.
    const qln::LocalTime time{2024, 3, 5, 14, 7, 9, 42};

    ExportOnFailingDisk()
    {
        // With no margin the crops are not enlarged beyond the blocks, which keeps the sizes that
        // the small disks are chosen for.
        settings.marginPercent = 0;
        // An object with this number is exported as tooth-FDI-21.png; the others, without one, are
        // named by id, such as tooth-T001.png.
        teeth[1].fdi = 21;
    }
    // Builds the expected manifest, one status per object in the order of teeth, so statuses needs
    // at least as many entries as teeth. "ok" marks a line as written and any other word as
    // failed: {"ok", "error", "ok"} gives the header and three lines, the second one failed. The
    // text comes from the program's own manifest functions, so a comparison checks which lines are
    // there, their order and their status rather than the format.
    std::string manifest(const std::vector<const char*>& statuses) const
    {
        std::string text = qln::manifestHeader();
        for (size_t i = 0; i < teeth.size(); ++i)
            text += qln::manifestLine(teeth[i], qln::exportFileName(teeth[i], false), std::string(statuses[i]) == "ok");
        return text;
    }
};

TEST_F(ExportOnFailingDisk, FullDiskFailsOnlyTheObjectThatDoesNotFit)
{
    Tmpfs disk("size=128k");
    REQUIRE_MOUNT(disk);
    const qln::ExportReport report = qln::exportTeeth(photo, teeth, settings, disk.path(), time);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.failed, 1);
    EXPECT_TRUE(report.manifestWritten);
    // Stops the test here if the size is wrong, because files[1] is indexed next. A failed object
    // keeps its entry in the report, so the positions match those of teeth.
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_FALSE(report.files[1].written);
    EXPECT_EQ(entriesBelow(report.folder), (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-T003.png"}));
    EXPECT_EQ(readBytes(report.folder / "manifest.csv"), manifest({"ok", "error", "ok"}));
}

TEST_F(ExportOnFailingDisk, ReadOnlyFolderGetsNoExportFolder)
{
    Tmpfs disk("size=1m");
    REQUIRE_MOUNT(disk);
    ASSERT_TRUE(disk.remountReadOnly());
    EXPECT_EQ(errorOf([&] { qln::exportTeeth(photo, teeth, settings, disk.path(), time); }),
              "cannot create export folder (Read-only file system)");
    EXPECT_TRUE(entriesBelow(disk.path()).empty());
}

TEST_F(ExportOnFailingDisk, ManifestThatCannotBeWrittenIsReported)
{
    // The disk fills up before the manifest's lines are flushed.
    Tmpfs disk("size=64k");
    REQUIRE_MOUNT(disk);
    fs::create_directories(disk / "out");
    fixtures::writeBytes(disk / "filler", std::string(64 * 1024, 'x'));  // takes every block there is
    // Confirms the premise: 64 * 1024 bytes of filler equal the size of the disk, so no later
    // write can get a block.
    ASSERT_EQ(disk.freeBytes(), 0u);
    const qln::ExportReport report = qln::writeExport(photo, teeth, settings, disk / "out");
    EXPECT_EQ(report.written, 0);
    EXPECT_EQ(report.failed, 3);
    EXPECT_FALSE(report.manifestWritten);
    EXPECT_TRUE(entriesBelow(disk / "out").empty());  // not even an empty, cut-short manifest
}

TEST_F(ExportOnFailingDisk, NameTakenDuringTheExportIsAnErrorAndTheOtherFileIsKept)
{
    Tmpfs disk("size=4m");
    REQUIRE_MOUNT(disk);
    fs::create_directories(disk / "out");
    teeth[1] = block({100, 100, 30, 30}, 2);
    teeth[1].fdi = 21;
    {
        NameTakenDuringTheWrite taken(disk, "tooth-FDI-21.png", 2);
        REQUIRE_INTERCEPTOR(taken.interceptor);
        const qln::ExportReport report = qln::writeExport(photo, teeth, settings, disk / "out");
        EXPECT_EQ(report.written, 2);
        EXPECT_EQ(report.failed, 1);
        EXPECT_TRUE(report.manifestWritten);
        EXPECT_EQ(taken.times.load(), 1);
    }
    EXPECT_EQ(readBytes(disk / "out/tooth-FDI-21.png"), NameTakenDuringTheWrite::theirs);
    EXPECT_EQ(readBytes(disk / "out/manifest.csv"), manifest({"ok", "error", "ok"}));
    EXPECT_EQ(entriesBelow(disk / "out"),
              (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-FDI-21.png", "tooth-T003.png"}));
}

// A failure in the middle of a batch of pictures written together: every
// picture under its name has its "ok" line, every "ok" line has its complete
// picture, and a picture that failed has neither its file nor a partial one.
TEST_F(ExportOnFailingDisk, FailureInsideABatchLeavesNoPictureWithoutItsLine)
{
    enum class Fault { fullDisk, nameTaken, folderNotSynced };
    struct Case {
        const char* name;
        Fault fault;
        size_t together;
        std::vector<const char*> statuses;
    };
    const Case cases[] = {
        {"object 2 does not fit, one batch", Fault::fullDisk, 16, {"ok", "error", "ok"}},
        {"object 2 does not fit, last of the first batch", Fault::fullDisk, 2, {"ok", "error", "ok"}},
        {"object 2's name taken, one batch", Fault::nameTaken, 16, {"ok", "error", "ok"}},
        {"folder cannot be synced, one batch", Fault::folderNotSynced, 16, {"error", "error", "error"}},
        {"folder cannot be synced, picture by picture", Fault::folderNotSynced, 1, {"error", "error", "error"}},
    };
    const std::vector<qln::Tooth> original = teeth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        teeth = original;
        Tmpfs disk(c.fault == Fault::fullDisk ? "size=128k" : "size=4m");
        REQUIRE_MOUNT(disk);
        const fs::path out = disk / "out";
        fs::create_directories(out);
        if (c.fault != Fault::fullDisk) {
            teeth[1] = block({100, 100, 30, 30}, 2);
            teeth[1].fdi = 21;
        }
        qln::ExportReport report;
        if (c.fault == Fault::nameTaken) {
            NameTakenDuringTheWrite taken(disk, "tooth-FDI-21.png", 2);
            REQUIRE_INTERCEPTOR(taken.interceptor);
            report = qln::writeExport(photo, teeth, settings, out, c.together);
        } else if (c.fault == Fault::folderNotSynced) {
            FolderSyncRefused refused(disk, out);
            REQUIRE_INTERCEPTOR(refused.interceptor);
            report = qln::writeExport(photo, teeth, settings, out, c.together);
        } else {
            report = qln::writeExport(photo, teeth, settings, out, c.together);
        }
        EXPECT_TRUE(report.manifestWritten);
        EXPECT_EQ(readBytes(out / "manifest.csv"), manifest(c.statuses));
        std::set<std::string> expected{"manifest.csv"};
        ASSERT_EQ(report.files.size(), teeth.size());
        int written = 0;
        for (size_t i = 0; i < teeth.size(); ++i) {
            const bool ok = std::string(c.statuses[i]) == "ok";
            EXPECT_EQ(report.files[i].written, ok) << i;
            if (!ok) continue;
            ++written;
            expected.insert(report.files[i].file);
            EXPECT_EQ(qln::readImage(out / report.files[i].file).width, teeth[i].box.width) << i;
        }
        EXPECT_EQ(report.written, written);
        EXPECT_EQ(report.failed, static_cast<int>(teeth.size()) - written);
        if (c.fault == Fault::nameTaken) {
            expected.insert("tooth-FDI-21.png");  // someone else's, kept
            EXPECT_EQ(readBytes(out / "tooth-FDI-21.png"), NameTakenDuringTheWrite::theirs);
        }
        EXPECT_EQ(entriesBelow(out), expected);
    }
}

// ----- App::exportAll through the scripted shell ----------------------------------

using qln::test::FakeShell;

struct AppExportOnFailingDisk : ::testing::Test {
    // The shell is declared before the app it starts, so it is built first and destroyed last.
    FakeShell shell;
    std::unique_ptr<App> app = shell.start();

    AppExportOnFailingDisk()
    {
        app->image = noise(300, 300);
        app->teeth = {block({0, 0, 8, 8}, 1), block({0, 0, 300, 300}, 2), block({20, 20, 8, 8}, 3)};
        // A test that replaces an object has to set this again, as the ones that assign teeth[1]
        // do.
        for (qln::Tooth& tooth : app->teeth) tooth.reviewed = true;
        app->teeth[1].fdi = 21;
        shell.type(controlId::margin, "0");
        // Starts from unsaved changes, so a test can tell an export that clears the flag from one
        // that leaves it alone.
        app->dirty = true;
    }
    // Exports into parent and returns the one export folder made there (empty path if none).
    fs::path exportInto(const fs::path& parent)
    {
        // Queues the answer to the folder dialog that exportAll opens. Old message boxes are
        // cleared next, so that expectSummary can insist on exactly one box even when a test
        // exports twice.
        shell.folderResults.push_back(parent);
        shell.messageBoxes.clear();
        app->exportAll();
        // rfind with position 0 matches only at the start of the name, so this is a prefix test.
        // If several folders matched, the last one visited would be returned, in no fixed order;
        // parent should therefore hold at most one export.
        fs::path made;
        for (const auto& entry : fs::directory_iterator(parent))
            if (entry.path().filename().string().rfind("dental-", 0) == 0) made = entry.path();
        return made;
    }
    // manifest: what the summary adds about a manifest that is not complete.
    void expectSummary(int written, int failed, const fs::path& folder, qln::Icon icon, const std::string& manifest = "")
    {
        // A failed ASSERT leaves only this helper, not the calling test, but it keeps the indexing
        // below from reaching into an empty list.
        ASSERT_EQ(shell.messageBoxes.size(), 1u);
        EXPECT_EQ(shell.messageBoxes[0].text, "Экспортировано: " + std::to_string(written) + "\nОшибок: " +
                                                  std::to_string(failed) + "\nПапка: " + folder.string() + manifest);
        EXPECT_EQ(shell.messageBoxes[0].icon, icon);
    }
    std::string line(size_t index, bool written) const
    {
        return qln::manifestLine(app->teeth[index], qln::exportFileName(app->teeth[index], false), written);
    }
};

TEST_F(AppExportOnFailingDisk, FullDiskCountsTheFailedObjectAndKeepsTheChangesUnsaved)
{
    Tmpfs disk("size=128k");
    REQUIRE_MOUNT(disk);
    const fs::path folder = exportInto(disk.path());
    ASSERT_FALSE(folder.empty());
    expectSummary(2, 1, folder, qln::Icon::Warning);
    EXPECT_TRUE(app->dirty);
    EXPECT_EQ(readBytes(folder / "manifest.csv"), qln::manifestHeader() + line(0, true) + line(1, false) + line(2, true));
    EXPECT_EQ(entriesBelow(folder), (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-T003.png"}));

    // The same export on a disk with room clears the unsaved state: the test above can tell.
    Tmpfs roomy("size=8m");
    REQUIRE_MOUNT(roomy);
    // Uses the same app with the same objects, so the only thing that changed is the room on the
    // disk.
    const fs::path second = exportInto(roomy.path());
    expectSummary(3, 0, second, qln::Icon::Information);
    EXPECT_FALSE(app->dirty);
}

TEST_F(AppExportOnFailingDisk, ReadOnlyFolderShowsTheFolderMessageAndWritesNothing)
{
    Tmpfs disk("size=1m");
    REQUIRE_MOUNT(disk);
    ASSERT_TRUE(disk.remountReadOnly());
    EXPECT_TRUE(exportInto(disk.path()).empty());
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    // The box carries a fixed text without the system's reason, unlike the exception that
    // exportTeeth throws for the same read-only disk.
    EXPECT_EQ(shell.messageBoxes[0].text, "Невозможно создать папку экспорта.");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Error);
    EXPECT_TRUE(entriesBelow(disk.path()).empty());
    EXPECT_TRUE(app->dirty);
}

TEST_F(AppExportOnFailingDisk, NoInodesLeftAfterTheFolderFailsEveryObject)
{
    Tmpfs disk("size=8m,nr_inodes=2");  // the root and the export folder
    REQUIRE_MOUNT(disk);
    const fs::path folder = exportInto(disk.path());
    ASSERT_FALSE(folder.empty());
    // Running out of inodes reports the same "No space left on device" as running out of blocks,
    // though nearly all of the 8 MiB is free. The folder took the last inode, so neither the three
    // pictures nor the manifest can be created.
    expectSummary(0, 3, folder, qln::Icon::Warning,
                  "\nМанифест manifest.csv не записан (No space left on device).\nЗаписанные изображения находятся в папке: " +
                      folder.string());
    EXPECT_TRUE(entriesBelow(folder).empty());
    EXPECT_TRUE(app->dirty);
}

TEST_F(AppExportOnFailingDisk, ManifestThatCannotBeCreatedLeavesTheChangesUnsaved)
{
    // The new object has no fdi, so its file is named tooth-T002.png in the list below.
    app->teeth[1] = block({100, 100, 30, 30}, 2);
    app->teeth[1].reviewed = true;
    Tmpfs disk("size=8m");
    REQUIRE_MOUNT(disk);
    fs::path folder;
    {
        // Refuses just the manifest's open, which then fails with EPERM, the "Operation not
        // permitted" in the summary. The opens of the pictures and their partial files go on, so
        // all three objects are written.
        OpenInterceptor interceptor(disk.path(), [](const fs::path& opened) { return opened.filename() != "manifest.csv"; });
        REQUIRE_INTERCEPTOR(interceptor);
        folder = exportInto(disk.path());
    }
    ASSERT_FALSE(folder.empty());
    expectSummary(3, 0, folder, qln::Icon::Warning,
                  "\nМанифест manifest.csv не записан (Operation not permitted).\nЗаписанные изображения находятся в папке: " +
                      folder.string());
    // A missing manifest alone is enough to keep the changes unsaved, even with no failed object.
    EXPECT_TRUE(app->dirty);
    // The refused open comes after the kernel made the (empty) file: nothing was written into it.
    EXPECT_EQ(entriesBelow(folder),
              (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-T002.png", "tooth-T003.png"}));
    EXPECT_EQ(fs::file_size(folder / "manifest.csv"), 0u);
}

TEST_F(AppExportOnFailingDisk, NameTakenDuringTheExportIsCountedAndTheOtherFileKept)
{
    app->teeth[1] = block({100, 100, 30, 30}, 2);
    app->teeth[1].reviewed = true;
    app->teeth[1].fdi = 21;
    Tmpfs disk("size=8m");
    REQUIRE_MOUNT(disk);
    fs::path folder;
    {
        NameTakenDuringTheWrite taken(disk, "tooth-FDI-21.png", 2);
        REQUIRE_INTERCEPTOR(taken.interceptor);
        folder = exportInto(disk.path());
        EXPECT_EQ(taken.times.load(), 1);
    }
    ASSERT_FALSE(folder.empty());
    expectSummary(2, 1, folder, qln::Icon::Warning);
    EXPECT_TRUE(app->dirty);
    EXPECT_EQ(readBytes(folder / "tooth-FDI-21.png"), NameTakenDuringTheWrite::theirs);
    EXPECT_EQ(readBytes(folder / "manifest.csv"), qln::manifestHeader() + line(0, true) + line(1, false) + line(2, true));
    EXPECT_EQ(entriesBelow(folder),
              (std::set<std::string>{"manifest.csv", "tooth-T001.png", "tooth-FDI-21.png", "tooth-T003.png"}));
}

// ----- quillon-batch ----------------------------------------------------------------

// The batch tool on a disk that fills up: the photo whose pictures no longer
// fit is listed with "write errors" and the disk's reason, the photos after it
// are not read (the run says so), nothing partial remains, no photo folder is
// left empty, and the run exits with 1.
TEST(BatchOnFailingDisk, FullDiskStopsTheRunWithTheReason)
{
    const fs::path program = fs::path(QLN_BINARY_DIR) / "quillon-batch";
    if (!fs::exists(program)) GTEST_SKIP() << "quillon-batch not built";
    const std::string model = fixtures::constantModelBytes(false, {6, 6, -6, 0, 0});
    const std::string networks = fixtures::batchCsvNetworks(model);
    struct Case {
        const char* name;
        const char* size;
        const char* options;
        std::set<std::string> photoEntries;  // below the run folder, its own files aside
        std::string largeLine, reason;
    } cases[] = {
        // The picture does not fit; the manifest does.
        {"picture", "size=256k", "", {"/large", "/large/manifest.csv"}, ",write errors,1,0,1",
         "large.png: 1 of 1 pictures could not be written (No space left on device); the 0 pictures written are in "},
        // The picture (89 KB) and the manifest fit, overview.jpg (122 KB) does not.
        {"overview", "size=160k", "--review --format jpeg --quality 70",
         {"/large", "/large/manifest.csv", "/large/tooth-T001.jpg"}, ",write errors,1,1,1",
         "/large/overview.jpg: cannot write (No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tmpfs disk(c.size);
        REQUIRE_MOUNT(disk);
        fixtures::TempDir dir;
        // Foreground and core everywhere: one object covering the whole photo.
        fixtures::writeModel(dir / "models/tooth-seg", model);
        qln::writeImage(dir / "small.png", noise(40, 30), false, 95);
        qln::writeImage(dir / "small2.png", noise(40, 20), false, 95);
        qln::writeImage(dir / "large.png", noise(400, 400), false, 95);
        const std::string command = "'" + program.string() + "' --quiet --threads 1 " + c.options + " --models '" +
                                    (dir / "models").string() + "' --out '" + disk.path().string() + "' '" +
                                    (dir / "small.png").string() + "' '" + (dir / "large.png").string() + "' '" +
                                    (dir / "small2.png").string() + "' >'" + (dir / "out.txt").string() + "' 2>'" +
                                    (dir / "err.txt").string() + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1) << readBytes(dir / "err.txt");

        std::set<std::string> entries = entriesBelow(disk.path());
        ASSERT_FALSE(entries.empty());
        const std::string run = *entries.begin();
        entries.erase(run);
        entries.erase(run + "/batch.csv");
        entries.erase(run + "/review.html");
        std::set<std::string> expected;
        for (const std::string& entry : c.photoEntries) expected.insert(run + entry);
        EXPECT_EQ(entries, expected);
        // The largest photo is done first and listed first; the others are never read.
        EXPECT_EQ(readBytes(disk / run / "batch.csv"),
                  fixtures::batchCsvHeader + (dir / "large.png").string() + c.largeLine + networks + "\n" +
                      (dir / "small.png").string() + ",write errors,0,0,0" + networks + "\n" +
                      (dir / "small2.png").string() + ",write errors,0,0,0" + networks + "\n");
        const std::string errors = readBytes(dir / "err.txt");
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_NE(errors.find("the disk of the run folder is full: the remaining 2 photos were not read"),
                  std::string::npos)
            << errors;
    }
}

}  // namespace
