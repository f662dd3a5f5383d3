// quillon-batch on either system given files whose structure no real photo has
// (the small forms of those that cost a decoder gigabytes or minutes, and the
// damaged ones one system's decoder took for photos) beside a good photo: each
// is a failed photo of the run with the structure check's reason, nothing of
// it is written, and the good photo is exported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "support/hostile_photos.h"
#include "support/run_program.h"
#include "batch_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixtures::shellQuoted;

using BatchWithHostilePhotos = fixtures::BatchRun;
using BatchMemoryLimit = fixtures::BatchRun;

TEST_F(BatchWithHostilePhotos, EachIsRefusedWithItsReasonAndTheGoodPhotoIsExported)
{

    qln::writeImage(dir / "source.jpg", fixtures::photo(256, 192), true, 90);
    qln::writeImage(dir / "source.png", fixtures::photo(40, 30), false, 90);
    std::vector<hostile::CraftedPhoto> refused;
    for (hostile::CraftedPhoto& crafted :
         hostile::craftedPhotos(fixtures::readBytes(dir / "source.jpg"), fixtures::readBytes(dir / "source.png")))
        if (!crafted.reason.empty()) refused.push_back(std::move(crafted));
    ASSERT_GT(refused.size(), 20u);
    for (const hostile::CraftedPhoto& crafted : refused) fixtures::writeBytes(in / crafted.name, crafted.bytes);
    qln::writeImage(in / "good.jpg", fixtures::photo(64, 48), true, 90);

    const fixtures::ProgramRun ran =
        fixtures::runProgram(program, "--models " + shellQuoted(dir / "models") + " --threads 3 --out " +
                                          shellQuoted(out) + " " + shellQuoted(in),
                             dir.path());
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(out)) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string csv = fixtures::readBytes(folders[0] / "batch.csv");
    for (const hostile::CraftedPhoto& crafted : refused) {
        SCOPED_TRACE(crafted.name);
        EXPECT_NE(csv.find(qln::utf8Of(in / crafted.name) + ",unreadable,0,0,0"), std::string::npos) << csv;
        EXPECT_NE(ran.err.find(crafted.name + ": cannot read the photo (" + crafted.reason + ")"), std::string::npos)
            << ran.err;
        EXPECT_FALSE(fs::exists(folders[0] / fs::path(crafted.name).stem()));
    }
    EXPECT_NE(csv.find(qln::utf8Of(in / "good.jpg") + ",ok,1,1,0"), std::string::npos) << csv;
    EXPECT_TRUE(fs::exists(folders[0] / "good" / "tooth-T001.png"));
}

}  // namespace

namespace {

// A memory limit far below what the photos take: they wait for one another
// and every one is exported; none fails for want of room.
TEST_F(BatchMemoryLimit, PhotosWaitForRoomAndAllAreExported)
{
    for (int i = 0; i < 6; ++i)
        qln::writeImage(in / ("p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg")), fixtures::photo(96 + i, 64), i % 2 == 0,
                        90);
    for (const char* limit : {"1", "100M"}) {
        SCOPED_TRACE(limit);
        fs::remove_all(out);
        fs::create_directories(out);
        const fixtures::ProgramRun ran =
            fixtures::runProgram(program, "--models " + shellQuoted(dir / "models") + " --threads 3 --memory " +
                                              limit + " --quiet --out " + shellQuoted(out) + " " + shellQuoted(in),
                                 dir.path());
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(out)) folders.push_back(entry.path());
        ASSERT_EQ(folders.size(), 1u);
        const std::string csv = fixtures::readBytes(folders[0] / "batch.csv");
        for (int i = 0; i < 6; ++i) {
            const std::string name = "p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg");
            EXPECT_NE(csv.find(qln::utf8Of(in / name) + ",ok,1,1,0"), std::string::npos) << csv;
        }
    }
    const fixtures::ProgramRun wrong = fixtures::runProgram(
        program, "--models " + shellQuoted(dir / "models") + " --memory 0 " + shellQuoted(in), dir.path());
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--memory must be a size such as 4G, 512M or 2048, not '0'"), std::string::npos)
        << wrong.err;
}

}  // namespace
