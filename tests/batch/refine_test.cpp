// Proposals refined by the rectangle model, one after another as the rectangle
// tool with Shift would replace them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/proposal_refinement.h"
#include "app/teeth_fixtures.h"
#include "support/run_program.h"

namespace {

// The stream only has to live until the model is read from it. The answer does not depend on the
// picture, so what the test below sees comes from the boxes and the refinement rules alone.
qln::Network rectangleModel()
{
    // Tooth everywhere inside the rectangle, nothing counting against it.
    std::istringstream in(fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
    return qln::Network(qln::Model(in));
}

// Cuts the corner with integer halves: a 40 x 40 box loses 20 x 20 pixels, a 3 x 3 box only one.
// The mask is stored row by row at the width of the box, so its indices are relative to the box,
// not the photo.
qln::Tooth proposal(qln::Rect box, int id)
{
    qln::Tooth tooth = fixtures::block(box, id);
    // A grid-step outline: the top-left quarter of the box is missing.
    for (int y = 0; y < box.height / 2; ++y)
        for (int x = 0; x < box.width / 2; ++x) tooth.mask[static_cast<size_t>(y) * box.width + x] = 0;
    tooth.automatic = true;
    // Ids 1 to 4 give 0.6, 0.7, 0.8 and 0.9. As no two are alike, a confidence moved to another
    // proposal or replaced by the model's own would show.
    tooth.confidence = 0.5f + 0.1f * id;
    return tooth;
}

// The four proposals cover the outcomes in one pass: two are replaced and two are kept. Their
// order matters, because the second and third are judged against the first one's refined shape.
TEST(RefineProposals, EachIsReplacedInTurnAndKeptOffTheOnesBefore)
{
    const qln::Image photo = fixtures::photo(120, 90);
    const qln::Network model = rectangleModel();
    const std::vector<qln::Tooth> proposals = {
        proposal({10, 10, 40, 40}, 1),  // refined first
        proposal({40, 10, 40, 40}, 2),  // overlaps the first: refined without its pixels
        proposal({14, 14, 30, 30}, 3),  // almost all on the first: the rule refuses, the proposal stays
        proposal({90, 70, 3, 3}, 4),    // too small for a rectangle: stays
    };
    const std::vector<qln::Tooth> refined = qln::refineProposals(photo, proposals, model, qln::normalRoiPolicy);
    // The checks below index both lists with the same number, so a proposal dropped or added must
    // stop the test here.
    ASSERT_EQ(refined.size(), proposals.size());
    for (size_t i = 0; i < refined.size(); ++i) {
        EXPECT_EQ(refined[i].id, proposals[i].id);
        EXPECT_TRUE(refined[i].automatic) << i;
        EXPECT_FLOAT_EQ(refined[i].confidence, proposals[i].confidence) << i;
    }
    // The rectangle model fills the missing quarter of the first proposal.
    EXPECT_TRUE(qln::contains(refined[0], 15, 15));
    // Shows that the pixel was missing before: the first box starts at 10, its cut corner covers
    // 10 to 29 both ways, and 15, 15 lies inside. Without this the check above could pass with no
    // refinement at all.
    EXPECT_FALSE(qln::contains(proposals[0], 15, 15));
    // The second keeps its own part but none of the first one's pixels.
    EXPECT_TRUE(qln::contains(refined[1], 70, 40));
    // Counts the pixels both objects claim over the whole 120 x 90 photo. The first two boxes
    // overlap in columns 40 to 49 and rows 10 to 49, so a refinement that ignored the earlier
    // object would be counted here.
    int shared = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) shared += qln::contains(refined[0], x, y) && qln::contains(refined[1], x, y);
    EXPECT_EQ(shared, 0);
    EXPECT_TRUE(qln::contains(refined[1], 60, 15)) << "its own missing quarter is filled";
    // Indices 2 and 3 are the refused proposals. The mask is relative to its box, so an equal mask
    // alone would not notice one that had been moved sideways; the box is compared too.
    for (size_t i : {size_t{2}, size_t{3}}) {
        EXPECT_EQ(refined[i].box.x, proposals[i].box.x) << i;
        EXPECT_EQ(refined[i].box.width, proposals[i].box.width) << i;
        EXPECT_EQ(refined[i].mask, proposals[i].mask) << i;
    }
}

TEST(RefineEvaluation, ScoresTheRefinedProposalsBesideTheProposals)
{
    namespace fs = std::filesystem;
    using fixtures::shellQuoted;
    const fs::path program = fixtures::builtProgram("quillon-eval");
    // The evaluation program is optional in a build, so its absence skips the test instead of
    // failing it.
    if (!fs::exists(program)) GTEST_SKIP() << "quillon-eval not built";
    fixtures::TempDir dir;
    // The models and demo photos come from the source tree, not from fixtures, so this test runs
    // the real networks and relies on those files being there.
    const fs::path source(QLN_SOURCE_DIR);
    const std::string models = "--seg " + shellQuoted(source / "models/tooth-seg/model.bin") + " --roi " +
                               shellQuoted(source / "models/tooth-roi/model.bin");
    const std::string demo = "--demo " + shellQuoted(source / "demo");
    const fixtures::ProgramRun run =
        fixtures::runProgram(program, demo + " " + models + " --refine --limit 2 --threads 2", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The searches that follow start at this heading, so a similar row in the table of the
    // unrefined proposals, printed earlier, cannot satisfy them.
    const size_t table = run.out.find("refined by the rectangle model");
    ASSERT_NE(table, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ms per photo: proposals refine", table), std::string::npos) << run.out;
    // The leading line break ties the match to the start of a row, and the 2 is the photo count
    // set by --limit 2. The spaces are part of the match: changing the column widths means
    // changing this text.
    EXPECT_NE(run.out.find("\ndemo          2 ", table), std::string::npos) << run.out;

    // The same request without --roi must end with status 2 and name both options, since refining
    // needs the rectangle network as well.
    const fixtures::ProgramRun alone = fixtures::runProgram(
        program, demo + " --seg " + shellQuoted(source / "models/tooth-seg/model.bin") + " --refine", dir.path());
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_NE(alone.err.find("--refine needs --seg and --roi"), std::string::npos) << alone.err;
}

// --seg and --roi take a model folder (its network.bin when there, unless
// --fixed-network) or one network file; the tables name the file that was scored
// with its digest, and a damaged network.bin is an error, never passed over.
TEST(EvaluationNetworks, TheFolderOrFileGivenDecidesWhichNetworkIsScored)
{
    namespace fs = std::filesystem;
    using fixtures::shellQuoted;
    const fs::path program = fixtures::builtProgram("quillon-eval");
    if (!fs::exists(program)) GTEST_SKIP() << "quillon-eval not built";
    fixtures::TempDir dir;
    // Four different byte strings, so the digest printed for a network tells which of them was
    // scored. They must outlive the cases, which keep pointers to them.
    const std::string segFixed = fixtures::constantModelBytes(false, fixtures::everywhere);
    const std::string segLarger = fixtures::constantNetworkBytes(false, fixtures::everywhere);
    const std::string roiFixed = fixtures::constantModelBytes(true, {4, -4, -4, 0, 0});
    const std::string roiLarger = fixtures::constantNetworkBytes(true, {4, -4, -4, 0, 0});
    fixtures::writeModel(dir / "fixed/tooth-seg", segFixed);
    fixtures::writeModel(dir / "fixed/tooth-roi", roiFixed);
    fixtures::writeModel(dir / "both/tooth-seg", segFixed);
    fixtures::writeNetwork(dir / "both/tooth-seg", segLarger);
    fixtures::writeModel(dir / "both/tooth-roi", roiFixed);
    fixtures::writeNetwork(dir / "both/tooth-roi", roiLarger);
    fixtures::writeModel(dir / "damaged/tooth-seg", segFixed);
    // One extra byte at the end, while the digest file written next is that of the intact bytes,
    // so the two disagree. An intact model.bin lies in the same folder, which makes a silent
    // fallback possible and therefore worth testing.
    fixtures::writeNetwork(dir / "damaged/tooth-seg", segLarger + "x");
    fixtures::writeBytes(dir / "damaged/tooth-seg/network.sha256", fixtures::sha256Hex(segLarger) + "  network.bin\n");

    struct Case {
        const char* name;
        std::string options;
        int status;
        std::string seg;  // the file named in the segmentation table, or the error's text
        std::string roi;  // the file named in the rectangle table
        // Null in a case that is expected to fail, so these may be read only after the status
        // check in the loop.
        const std::string* segBytes;
        const std::string* roiBytes;
    };
    const Case cases[] = {
        {"fixed networks only", "--seg " + shellQuoted(dir / "fixed/tooth-seg") + " --roi " +
                                    shellQuoted(dir / "fixed/tooth-roi"),
         0, (dir / "fixed/tooth-seg/model.bin").string(), (dir / "fixed/tooth-roi/model.bin").string(), &segFixed,
         &roiFixed},
        {"larger networks beside the fixed ones", "--seg " + shellQuoted(dir / "both/tooth-seg") + " --roi " +
                                                      shellQuoted(dir / "both/tooth-roi"),
         0, (dir / "both/tooth-seg/network.bin").string(), (dir / "both/tooth-roi/network.bin").string(), &segLarger,
         &roiLarger},
        {"--fixed-network", "--fixed-network --seg " + shellQuoted(dir / "both/tooth-seg") + " --roi " +
                                shellQuoted(dir / "both/tooth-roi"),
         0, (dir / "both/tooth-seg/model.bin").string(), (dir / "both/tooth-roi/model.bin").string(), &segFixed,
         &roiFixed},
        {"files given", "--seg " + shellQuoted(dir / "both/tooth-seg/model.bin") + " --roi " +
                            shellQuoted(dir / "both/tooth-roi/network.bin"),
         0, (dir / "both/tooth-seg/model.bin").string(), (dir / "both/tooth-roi/network.bin").string(), &segFixed,
         &roiLarger},
        {"damaged larger network", "--seg " + shellQuoted(dir / "damaged/tooth-seg"), 2,
         "network.bin: not matching its digest", "", nullptr, nullptr},
    };
    // The trailing space separates the shared options from those each case appends.
    const std::string demo = "--demo " + shellQuoted(fs::path(QLN_SOURCE_DIR) / "demo") + " --limit 1 ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::ProgramRun run = fixtures::runProgram(program, demo + c.options, dir.path());
        ASSERT_EQ(run.exitCode, c.status) << run.err;
        // A failing case keeps its error text in seg and has no bytes to compare, so it must leave
        // the loop before the pointers are followed.
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.seg), std::string::npos) << run.err;
            continue;
        }
        // The space and bracket after the path mark its end, so a longer path beginning with the
        // same text does not match.
        EXPECT_NE(run.out.find("segmentation: " + c.seg + " ("), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("rectangle: " + c.roi + " ("), std::string::npos) << run.out;
        // The digest is worked out from the bytes the test wrote, so naming the right path while
        // reporting another file's digest still fails.
        EXPECT_NE(run.out.find(", sha256 " + fixtures::sha256Hex(*c.segBytes) + ")\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(", sha256 " + fixtures::sha256Hex(*c.roiBytes) + ")"), std::string::npos) << run.out;
    }
}

}  // namespace
