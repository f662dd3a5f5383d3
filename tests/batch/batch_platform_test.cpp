// quillon-batch as a user starts it from the platform's own shell (sh on Linux,
// cmd.exe on Windows): Cyrillic folders and names, bad photos among good ones, and
// the progress lines when standard error is a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using fixtures::shellQuoted;

// Output biases that make one tooth of the whole photo.
constexpr std::array<float, 5> oneTooth{6.0f, 6.0f, -6.0f, 0.0f, 0.0f};

// Runs the built program with small constant models written for each test, so the number of teeth
// is known beforehand and does not depend on trained weights.
class BatchOnThisPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = fixtures::builtProgram("quillon-batch");
        // A missing program is a failure here, not a skip. A fatal failure in SetUp also keeps the
        // test body from running.
        ASSERT_TRUE(fs::exists(program)) << program;
        fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, oneTooth));
        fixtures::writeModel(dir / "models/tooth-roi", fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
    }
    fixtures::ProgramRun run(const std::string& arguments) const
    {
        // The arguments are pasted into the command line as they are, so callers must quote each
        // path themselves with shellQuoted.
        return fixtures::runProgram(program, "--models " + shellQuoted(dir / "models") + " " + arguments, dir.path());
    }
    static std::vector<fs::path> runFolders(const fs::path& parent)
    {
        std::vector<fs::path> found;
        // rfind with start position 0 can match only at the beginning, so this tests for the
        // prefix. Plain files and other folders are ignored.
        for (const auto& entry : fs::directory_iterator(parent))
            if (entry.is_directory() && entry.path().filename().string().rfind("dental-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }
    fixtures::TempDir dir;
    fs::path program;
};

TEST_F(BatchOnThisPlatform, CyrillicFoldersAndNames)
{
    // Building the path from a u8 literal converts UTF-8 to the platform's own path encoding. A
    // plain char literal would be read in the local code page on Windows.
    const fs::path photos = dir.path() / fs::path(u8"Пациенты") / fs::path(u8"Иванов");
    const fs::path out = dir.path() / fs::path(u8"Экспорт");
    fs::create_directories(photos);
    fs::create_directories(out);
    qln::writeImage(photos / fs::path(u8"снимок 1.jpg"), fixtures::photo(64, 48), true, 90);
    qln::writeImage(photos / fs::path(u8"снимок 2.png"), fixtures::photo(50, 40), false, 90);

    // The folder is passed, not the two photos, so the program has to find the Cyrillic file names
    // itself.
    const fixtures::ProgramRun ran = run("--out " + shellQuoted(out) + " " + shellQuoted(photos));
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    const std::vector<fs::path> folders = runFolders(out);
    ASSERT_EQ(folders.size(), 1u);
    // The folder of each photo has the file's name without its extension.
    for (const char8_t* stem : {u8"снимок 1", u8"снимок 2"}) {
        const fs::path folder = folders[0] / fs::path(stem);
        EXPECT_TRUE(fs::exists(folder / "manifest.csv")) << qln::utf8Of(folder);
        EXPECT_EQ(fs::exists(folder / "tooth-T001.png"), true) << qln::utf8Of(folder);
    }
    const std::string csv = fixtures::readBytes(folders[0] / "batch.csv");
    // The expected row is built with utf8Of because the table is UTF-8 on both platforms, whatever
    // encoding the paths use. The space in the name does not lead to quotes around it.
    EXPECT_NE(csv.find(qln::utf8Of(photos / fs::path(u8"снимок 1.jpg")) + ",ok,1,1,0"), std::string::npos) << csv;
    EXPECT_NE(csv.find(qln::utf8Of(photos / fs::path(u8"снимок 2.png")) + ",ok,1,1,0"), std::string::npos) << csv;
    // The summary names the run folder in UTF-8.
    EXPECT_NE(ran.out.find(qln::utf8Of(folders[0].filename())), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(qln::utf8Of(out)), std::string::npos) << ran.out;
}

TEST_F(BatchOnThisPlatform, BadPhotosAreListedAndNothingOfThemIsWritten)
{
    const fs::path in = dir / "in";
    fs::create_directories(in);
    fs::create_directories(dir / "out");
    qln::writeImage(in / "good.png", fixtures::photo(60, 40), false, 90);
    fixtures::writeBytes(in / "text.jpg", "this is not a photo\n");
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, '!', 0xF9, 4,
                                 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end. The .png name does not match the GIF signature at the start.
    fixtures::writeBytes(in / "gif.png", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
    qln::Image huge = fixtures::photo(10, 10);
    // A correctly written picture of 6001 * 8000 = 48,008,000 pixels. It must be refused for its
    // size, not for damage.
    huge.width = 6001;
    huge.height = 8000;
    huge.pixels.assign(static_cast<size_t>(6001) * 8000 * 4, 200);
    qln::writeImage(in / "huge.png", huge, false, 90);
    huge.pixels = {};

    const fixtures::ProgramRun ran = run("--out " + shellQuoted(dir / "out") + " " + shellQuoted(in));
    // One good photo does not turn the status into 0: a single unreadable one is enough for 1.
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    const std::vector<fs::path> folders = runFolders(dir / "out");
    ASSERT_EQ(folders.size(), 1u);
    const std::string csv = fixtures::readBytes(folders[0] / "batch.csv");
    // A bad photo has to show up in two places, the table and standard error, and must leave no
    // folder of its own.
    for (const char* name : {"text.jpg", "gif.png", "huge.png"}) {
        EXPECT_NE(csv.find(qln::utf8Of(in / name) + ",unreadable,0,0,0"), std::string::npos) << name << "\n" << csv;
        EXPECT_NE(ran.err.find(name), std::string::npos) << name << "\n" << ran.err;
        EXPECT_FALSE(fs::exists(folders[0] / fs::path(name).stem())) << name;
    }
    EXPECT_NE(csv.find(qln::utf8Of(in / "good.png") + ",ok,1,1,0"), std::string::npos) << csv;
    EXPECT_TRUE(fs::exists(folders[0] / "good" / "tooth-T001.png"));

    // Progress goes to a file here: one plain line per photo, no terminal controls.
    EXPECT_NE(ran.err.find("[4/4]"), std::string::npos) << ran.err;
    // Escape is the character that starts terminal control sequences, so its absence shows that no
    // line is redrawn in the file.
    EXPECT_EQ(ran.err.find('\033'), std::string::npos) << ran.err;
}

// Status 2 marks a run stopped before its work, unlike status 1 for a run with bad photos. The
// file in the way must keep its contents.
TEST_F(BatchOnThisPlatform, AnOutputThatIsAFileStopsBeforeAnythingIsWritten)
{
    qln::writeImage(dir / "a.png", fixtures::photo(30, 20), false, 90);
    fixtures::writeBytes(dir / "taken", "keep");
    const fixtures::ProgramRun ran = run("--out " + shellQuoted(dir / "taken") + " " + shellQuoted(dir / "a.png"));
    EXPECT_EQ(ran.exitCode, 2) << ran.err;
    EXPECT_NE(ran.err.find("taken"), std::string::npos) << ran.err;
    EXPECT_EQ(fixtures::readBytes(dir / "taken"), "keep");
}

}  // namespace
