// quillon-batch --threads 1 over each hostile file of hostile_rows.h beside one
// good photo, on either system, as a child process whose peak memory the system
// reports: the run ends as the row says, the good photo is exported, batch.csv
// lists the hostile file as failed (its reason on the error stream), and the
// child never held more than the run's figure: the threads' fixed memory and
// the larger of the two photos' budgets, known from their structure before
// either was decoded. A file that claims gigabytes costs what a refused file
// costs; the 48-megapixel progressive photo, which is decoded, stays within
// the coefficients, pixels and working memory it was admitted with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "hostile_rows.h"
#include "support/child_peak.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "tools/batch/memory_budget.h"

namespace {

namespace fs = std::filesystem;

constexpr std::array<float, 5> oneTooth{6.0f, 6.0f, -6.0f, 0.0f, 0.0f};

struct Rows : ::testing::TestWithParam<size_t> {
    static const std::vector<hostile::HostileRow>& table()
    {
        static const std::vector<hostile::HostileRow> rows = hostile::hostileRows();
        return rows;
    }
};

std::string mib(uint64_t bytes) { return std::to_string(bytes / double(1 << 20)) + " MiB"; }

TEST_P(Rows, RunEndsAsTheRowSaysWithinTheRunsFigure)
{
    const hostile::HostileRow& row = table()[GetParam()];
    SCOPED_TRACE(row.label);
    const fs::path program = fixtures::builtProgram("quillon-batch");
    ASSERT_TRUE(fs::exists(program)) << program;
    fixtures::TempDir dir;
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, oneTooth));
    const fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    const fs::path hostilePhoto = in / row.name, good = in / "good.jpg";

    // Written apart, so that the bytes of a 48-megapixel picture made here stay out of the child's peak.
    const std::string written = fixtures::writeApart([&]() -> std::string {
        std::string why;
        if (!row.write(hostilePhoto, fs::path(), why)) return "cannot hold: " + why;
        qln::writeImage(good, fixtures::photo(64, 48), true, 90);
        return "written";
    });
    if (written.rfind("cannot hold: ", 0) == 0) GTEST_SKIP() << "this file system " << written;
    ASSERT_EQ(written, "written");
    uint64_t disk = 0;  // of the sparse file
    if (row.holeBytes > 0) {
        ASSERT_GT(fs::file_size(hostilePhoto), row.holeBytes);
        disk = fixtures::allocatedBytes(hostilePhoto);
        if (disk == ~uint64_t{0}) GTEST_SKIP() << "the system does not tell the disk a file takes";
        if (disk > (64u << 20)) GTEST_SKIP() << "this file system holds no sparse file: " << mib(disk) << " of disk";
    }

    const uint64_t hostileBudget = qln::batch::photoBudget(hostilePhoto), goodBudget = qln::batch::photoBudget(good);
    // One thread and no larger network (the model folder holds the fixed model.bin alone).
    const uint64_t figure = qln::batch::fixedRunBytes(1, 0) + std::max(hostileBudget, goodBudget);
    const fixtures::MeasuredRun ran = fixtures::runMeasured(
        program,
        {"--threads", "1", "--quiet", "--models", qln::utf8Of(dir / "models"), "--out", qln::utf8Of(out),
         qln::utf8Of(hostilePhoto), qln::utf8Of(good)},
        dir.path());
    if (row.holeBytes > 0) fs::remove(hostilePhoto);  // nothing of 8 GB is left behind

    EXPECT_EQ(ran.exitCode, row.exitCode) << ran.err;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(out)) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u) << ran.err;
    const std::string csv = fixtures::readBytes(folders[0] / "batch.csv");
    EXPECT_NE(csv.find(qln::utf8Of(good) + ",ok,1,1,0"), std::string::npos) << csv;
    EXPECT_TRUE(fs::exists(folders[0] / "good" / "tooth-T001.png"));
    const fs::path hostileFolder = folders[0] / fs::path(row.name).stem();
    if (row.reason.empty()) {
        EXPECT_NE(csv.find(qln::utf8Of(hostilePhoto) + ",ok,1,1,0"), std::string::npos) << csv;
        EXPECT_TRUE(fs::exists(hostileFolder / "tooth-T001.png"));
    } else {
        EXPECT_NE(csv.find(qln::utf8Of(hostilePhoto) + ",unreadable,0,0,0"), std::string::npos) << csv;
        EXPECT_NE(ran.err.find(row.name + ": cannot read the photo (" + row.reason + ")"), std::string::npos) << ran.err;
        EXPECT_FALSE(fs::exists(hostileFolder));
    }

    if (fixtures::underSanitizer)
        GTEST_SKIP() << "the run's outcome holds; its peak is not measured under a sanitizer, whose own memory hides it";
    ASSERT_GT(ran.peakBytes, 0u) << ran.peakSource << " gave no figure";
    EXPECT_LE(ran.peakBytes, figure) << ran.peakSource << ": " << mib(ran.peakBytes) << ", the run's figure "
                                     << mib(figure) << " (hostile file " << mib(hostileBudget) << ", good photo "
                                     << mib(goodBudget) << ")";
    // The figure is the system's own: a decoded photo shows in it with all its pixels.
    if (row.reason.empty()) {
        EXPECT_GE(ran.peakBytes, uint64_t{8000} * 6000 * 4) << ran.peakSource;
    }
    std::printf("[ figures  ] %s: peak %.1f MiB (%s), figure %.1f MiB, %.2f s%s\n", row.name.c_str(),
                ran.peakBytes / double(1 << 20), ran.peakSource.c_str(), figure / double(1 << 20), ran.seconds,
                disk > 0 ? (", " + std::to_string(disk / 1024) + " KiB of disk").c_str() : "");
}

INSTANTIATE_TEST_SUITE_P(HostileRows, Rows, ::testing::Range(size_t{0}, Rows::table().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char c : Rows::table()[info.param].name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
