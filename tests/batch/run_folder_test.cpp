// What one run leaves for the next, on both systems: runs started in the same
// millisecond get folders of their own, and a partial run file left by a
// killed run does not stop a later run from writing that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "support/run_program.h"
#include "tools/batch/run_file.h"
#include "tools/batch/run_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::shellQuoted;

const qln::LocalTime noon{2026, 12, 31, 12, 0, 0, 250};

TEST(RunFolder, SameMillisecondTakesTheNextFreeName)
{
    fixtures::TempDir dir;
    EXPECT_EQ(qln::batch::createRunFolder(dir.path(), noon).filename(), "dental-20261231-120000-250");
    EXPECT_EQ(qln::batch::createRunFolder(dir.path(), noon).filename(), "dental-20261231-120000-250-2");
    // A file of the next name is passed over and left alone.
    fixtures::writeBytes(dir / "dental-20261231-120000-250-3", "keep");
    EXPECT_EQ(qln::batch::createRunFolder(dir.path(), noon).filename(), "dental-20261231-120000-250-4");
    EXPECT_EQ(fixtures::readBytes(dir / "dental-20261231-120000-250-3"), "keep");
    EXPECT_THROW(qln::batch::createRunFolder(dir / "missing" / "deeper", noon), std::runtime_error);
}

// Eight runs making their folder at the same moment: eight folders.
TEST(RunFolder, RunsAtTheSameMomentNeverShareAFolder)
{
    fixtures::TempDir dir;
    std::vector<fs::path> made(8);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < made.size(); ++i)
        runs.emplace_back([&, i] { made[i] = qln::batch::createRunFolder(dir.path(), noon); });
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(std::set<fs::path>(made.begin(), made.end()).size(), made.size());
}

TEST(RunFiles, StalePartialFilesDoNotStandInTheWay)
{
    fixtures::TempDir dir;
    fixtures::writeBytes(dir / "run.json.partial", "stale");
    fixtures::writeBytes(dir / "run.json.2.partial", "being written");
    std::string reason;
    EXPECT_TRUE(qln::batch::canCreateRunFile(dir / "run.json", reason)) << reason;
    EXPECT_FALSE(fs::exists(dir / "run.json.3.partial"));
    ASSERT_TRUE(qln::batch::writeRunFile(dir / "run.json", "{}\n", reason)) << reason;
    EXPECT_EQ(fixtures::readBytes(dir / "run.json"), "{}\n");
    EXPECT_EQ(fixtures::readBytes(dir / "run.json.partial"), "stale");
    EXPECT_EQ(fixtures::readBytes(dir / "run.json.2.partial"), "being written");
    EXPECT_FALSE(fs::exists(dir / "run.json.3.partial"));
    // The file itself is never replaced, and the refusal names it.
    EXPECT_FALSE(qln::batch::writeRunFile(dir / "run.json", "other", reason));
    EXPECT_EQ(reason, "it already exists");
    EXPECT_FALSE(qln::batch::canCreateRunFile(dir / "run.json", reason));
    EXPECT_EQ(fixtures::readBytes(dir / "run.json"), "{}\n");
}

// The whole program: a partial annotation file left by a killed run, and the
// next run writes the annotation file all the same.
TEST(RunFiles, RunAfterAKilledOneWritesItsAnnotationFile)
{
    const fs::path program = fixtures::builtProgram("quillon-batch");
    ASSERT_TRUE(fs::exists(program)) << program;
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, {6.0f, 6.0f, -6.0f, 0.0f, 0.0f}));
    fs::create_directories(dir / "out");
    qln::writeImage(dir / "photo.png", fixtures::photo(48, 40), false, 90);
    fixtures::writeBytes(dir / "run.json.partial", "{\"images\":[");
    const fixtures::ProgramRun ran =
        fixtures::runProgram(program,
                             "--models " + shellQuoted(dir / "models") + " --coco " + shellQuoted(dir / "run.json") +
                                 " --out " + shellQuoted(dir / "out") + " " + shellQuoted(dir / "photo.png"),
                             dir.path());
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(fixtures::readBytes(dir / "run.json").find("\"images\""), std::string::npos);
    EXPECT_EQ(fixtures::readBytes(dir / "run.json.partial"), "{\"images\":[");
    EXPECT_FALSE(fs::exists(dir / "run.json.2.partial"));
}

}  // namespace
