// Inputs that are no regular files, given or found in a folder: each is a
// failed photo of the run with its reason, in batch.csv and on the error
// stream, none is left out, and the good photo beside them is exported (exit
// 1). A boxes file must be a regular file of bounded size.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "support/run_program.h"
#include "batch_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixtures::shellQuoted;

// Runs the built batch program on the command line and judges it from outside, by its exit code,
// its error stream and what it leaves in the output folder. Both tests list paths with the reason
// expected for each, with platform branches adding the kinds that system has, and then check every
// entry in a loop. The first test puts all the entries into one run beside a good photo. The
// second starts the program once per entry, because a bad boxes file stops the whole run.
struct Special {
    fs::path path;       // as given, or found in the folder
    std::string reason;  // in the message "PATH: cannot read the photo (REASON)"
};

using SpecialInputsRun = fixtures::BatchRun;

TEST_F(SpecialInputsRun, EachIsAFailedPhotoWithItsReason)
{
    qln::writeImage(in / "good.jpg", fixtures::photo(48, 40), true, 90);
    fs::create_directories(in / "folder.jpg");
    std::vector<Special> inFolder = {{in / "folder.jpg", "a folder, not a file"}};
    std::vector<Special> given;
#ifdef _WIN32
    // Windows reserves these names in any folder and with any extension, so nothing is created for
    // them and they are passed as arguments.
    for (const char* device : {"CON.jpg", "nul.jpg", "AUX.png"}) given.push_back({dir / device, "not a regular file (a device)"});
#else
    // Nothing ever writes to this pipe, so a program that opened it for ordinary reading would
    // wait forever.
    ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);
    // The relative target resolves in the link's own folder, so the link points to itself and
    // following it fails with ELOOP, whose system text is the reason expected below.
    fs::create_symlink("loop.png", in / "loop.png");
    fs::create_symlink("nowhere.png", in / "dangling.png");
    // The reason expected is that of the target, so the link has to be followed before the kind of
    // file is judged.
    fs::create_symlink("/dev/null", in / "device.jpg");
    inFolder.push_back({in / "pipe.jpg", "not a regular file (a named pipe)"});
    inFolder.push_back({in / "loop.png", "Too many levels of symbolic links"});
    inFolder.push_back({in / "dangling.png", "No such file or directory"});
    inFolder.push_back({in / "device.jpg", "not a regular file (a device)"});
    ASSERT_EQ(::mkfifo((dir / "given pipe.jpg").c_str(), 0600), 0);
    given.push_back({dir / "given pipe.jpg", "not a regular file (a named pipe)"});
    // This device never reaches an end, so reading it whole would not finish.
    given.push_back({"/dev/zero", "not a regular file (a device)"});
#endif
    std::string arguments = "--models " + shellQuoted(dir / "models");
    arguments += " --threads 2 --out ";
    arguments += shellQuoted(out);
    arguments += ' ';
    arguments += shellQuoted(in);
    for (const Special& special : given) {
        arguments += ' ';
        arguments += shellQuoted(special.path);
    }
    const fixtures::ProgramRun ran = fixtures::runProgram(program, arguments, dir.path());
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(out)) runs.push_back(entry.path());
    // Must stop the test on failure, since runs[0] is used below.
    ASSERT_EQ(runs.size(), 1u);
    const std::string csv = fixtures::readBytes(runs[0] / "batch.csv");
    std::vector<Special> all = inFolder;
    all.insert(all.end(), given.begin(), given.end());
    for (const Special& special : all) {
        SCOPED_TRACE(special.path.string());
        EXPECT_NE(csv.find(qln::utf8Of(special.path) + ",unreadable,0,0,0"), std::string::npos) << csv;
        // The closing parenthesis is part of the searched text, so the reason must match to its
        // end.
        EXPECT_NE(ran.err.find(qln::utf8Of(special.path) + ": cannot read the photo (" + special.reason + ")"),
                  std::string::npos)
            << ran.err;
    }
    EXPECT_NE(csv.find(qln::utf8Of(in / "good.jpg") + ",ok,1,1,0"), std::string::npos) << csv;
    EXPECT_TRUE(fs::exists(runs[0] / "good" / "tooth-T001.png"));
    // The total counts failed photos too: outside Windows 5 in the folder and 2 given, plus the
    // good one, make 8.
    EXPECT_NE(ran.out.find("photos: " + std::to_string(all.size() + 1)), std::string::npos) << ran.out;
}

TEST(SpecialInputs, BoxesFileMustBeARegularFile)
{
    const fs::path program = fixtures::builtProgram("quillon-batch");
    ASSERT_TRUE(fs::exists(program)) << program;
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-roi", fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
    qln::writeImage(dir / "photo.png", fixtures::photo(48, 40), false, 90);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "folder.txt");
    std::vector<Special> boxes = {{dir / "folder.txt", "a folder, not a file"}};
#ifdef _WIN32
    boxes.push_back({dir / "CON.txt", ""});  // the system's reason: the console, or none under Wine
#else
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    boxes.push_back({dir / "pipe.txt", "not a regular file (a named pipe)"});
    boxes.push_back({"/dev/zero", "not a regular file (a device)"});
#endif
    for (const Special& special : boxes) {
        SCOPED_TRACE(special.path.string());
        const fixtures::ProgramRun ran = fixtures::runProgram(
            program,
            "--models " + shellQuoted(dir / "models") + " --out " + shellQuoted(dir / "out") + " --boxes " +
                shellQuoted(special.path) + " " + shellQuoted(dir / "photo.png"),
            dir.path());
        // Exit 2 sets a refused run apart from exit 1, where single photos failed and the rest
        // were exported.
        EXPECT_EQ(ran.exitCode, 2) << ran.err;
        // With no closing parenthesis here, the reason only has to begin the bracketed text.
        EXPECT_NE(ran.err.find("cannot read the boxes file (" + special.reason), std::string::npos) << ran.err;
        // All rounds share this folder, so anything one round leaves behind also fails the later
        // ones.
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

}  // namespace
