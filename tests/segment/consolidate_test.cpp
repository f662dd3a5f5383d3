/*
 * Checks a span flood fill, the clean-up that turns a mask into one solid part, and the removal of
 * protected neighbours' pixels from a candidate mask, all on small masks whose results can be
 * counted by hand. Masks are drawn as rows of text, where '#' is a set pixel, or built as full
 * rectangles. The flood tests compare exact runs and their order, while the others compare pixel
 * counts, pictures and the box, which shrinks to the pixels that remain. Expected numbers follow
 * from the drawings, so changing a drawing means recounting them.
 */
#include "segment/consolidate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "segment/mask_art.h"

namespace qln {
namespace {

using testing::drawnTooth;
using testing::picture;
using testing::setPixels;

// ---- floodSpans ----

struct Grid {
    std::vector<uint8_t> mask;
    int width = 0, height = 0;
};

// Drawn at the origin, so box coordinates and mask coordinates coincide and seeds can be read
// straight off the text rows.
Grid grid(const std::vector<std::string>& rows)
{
    const Tooth t = drawnTooth(0, 0, rows);
    return Grid{t.mask, t.box.width, t.box.height};
}

bool sameSpans(const std::vector<MaskSpan>& a, const std::vector<MaskSpan>& b)
{
    // The size check must come first: the loop below indexes b with positions taken from a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].y != b[i].y || a[i].x0 != b[i].x0 || a[i].x1 != b[i].x1) return false;
    return true;
}

// Prints spans as {y,x0,x1} for failure messages, so a full run on row 1 of a five-wide mask reads
// {1,0,4}.
std::string describe(const std::vector<MaskSpan>& spans)
{
    std::ostringstream text;
    for (const MaskSpan& s : spans) text << '{' << s.y << ',' << s.x0 << ',' << s.x1 << '}';
    return text.str();
}

TEST(FloodSpans, SeedsThatCannotStartAFillGiveNothingAndEmptyTheSpans)
{
    // The grid is 3 x 2, so x = 3 and y = 2 are the first positions outside it. The last two seeds
    // lie inside but on a pixel of the other kind: (2, 0) is background while set pixels are asked
    // for, and (0, 0) is set while background is asked for.
    const Grid g = grid({"##.", "#.."});
    struct Seed {
        int x, y;
        bool value;
    };
    for (const Seed seed : {Seed{-1, 0, true}, Seed{3, 0, true}, Seed{0, -1, true}, Seed{0, 2, true},
                            Seed{2, 0, true}, Seed{0, 0, false}}) {
        std::vector<uint8_t> visited(g.mask.size(), 0);
        // Starts with stale entries, so the test fails if a refused seed returns early without
        // clearing the caller's spans.
        std::vector<MaskSpan> spans(3);
        EXPECT_EQ(floodSpans(g.mask, g.width, g.height, seed.x, seed.y, seed.value, false, visited, spans), 0u);
        EXPECT_TRUE(spans.empty());
    }
    std::vector<uint8_t> visited(g.mask.size(), 0);
    visited[0] = 1;  // an already claimed seed
    std::vector<MaskSpan> spans(1);
    EXPECT_EQ(floodSpans(g.mask, g.width, g.height, 0, 0, true, false, visited, spans), 0u);
    EXPECT_TRUE(spans.empty());
}

struct FloodCase {
    const char* name;
    std::vector<std::string> rows;
    int x, y;
    bool value, diagonal;
    // Number of pixels filled, not of runs. Both ends of a run are inclusive: in "comb" the runs
    // hold 5 + 1 + 1 + 1 + 1 = 9 pixels.
    uint64_t count;
    std::vector<MaskSpan> spans;
};

class FloodOrder : public ::testing::TestWithParam<FloodCase> {};

// The order of runs is part of the contract. In "comb" the seed's run {1,0,4} comes first, then
// the three teeth above it from left to right, then the single pixel below.
TEST_P(FloodOrder, RunsComeInQueueOrderRowAboveBeforeRowBelow)
{
    const FloodCase& c = GetParam();
    const Grid g = grid(c.rows);
    std::vector<uint8_t> visited(g.mask.size(), 0);
    std::vector<MaskSpan> spans;
    EXPECT_EQ(floodSpans(g.mask, g.width, g.height, c.x, c.y, c.value, c.diagonal, visited, spans), c.count);
    EXPECT_TRUE(sameSpans(spans, c.spans)) << describe(spans);
    // The marks in visited must agree with the returned count, so a fill may not claim pixels it
    // does not report, such as neighbours it looked at and rejected.
    uint64_t marked = 0;
    for (const uint8_t v : visited) marked += v != 0;
    EXPECT_EQ(marked, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloodOrder,
    ::testing::Values(
        FloodCase{"comb", {"#.#.#", "#####", "..#.."}, 2, 1, true, false, 9,
                  {{1, 0, 4}, {0, 0, 0}, {0, 2, 2}, {0, 4, 4}, {2, 2, 2}}},
        // A run found in the scanned columns extends beyond them.
        FloodCase{"extends past the scan", {"###.", "..#."}, 2, 1, true, false, 4, {{1, 2, 2}, {0, 0, 2}}},
        FloodCase{"diagonal off", {"#..", ".#.", "..#"}, 0, 0, true, false, 1, {{0, 0, 0}}},
        FloodCase{"diagonal on", {"#..", ".#.", "..#"}, 0, 0, true, true, 3, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
        FloodCase{"background 4-connected", {"#.#", ".#.", "#.#"}, 1, 0, false, false, 1, {{0, 1, 1}}},
        FloodCase{"background 8-connected", {"#.#", ".#.", "#.#"}, 1, 0, false, true, 4,
                  {{0, 1, 1}, {1, 0, 0}, {1, 2, 2}, {2, 1, 1}}},
        // Nonzero bytes other than 255 count as set.
        FloodCase{"seed mid row", {"....", "####", "...."}, 2, 1, true, true, 4, {{1, 0, 3}}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the spaces and hyphens of
        // the readable case names are replaced.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ' || ch == '-') ch = '_';
        return name;
    });

// One visited array serves several fills, as when a mask is split into parts. The second seed lies
// in the block the first fill claimed and gives 0; the other block and the background strip
// between them are still unclaimed and give 4 each.
TEST(FloodSpans, SharedVisitedKeepsEarlierClaims)
{
    Grid g = grid({"##..##", "##..##"});
    g.mask[0] = 7;  // any nonzero byte is set
    std::vector<uint8_t> visited(g.mask.size(), 0);
    std::vector<MaskSpan> spans;
    EXPECT_EQ(floodSpans(g.mask, g.width, g.height, 1, 1, true, false, visited, spans), 4u);
    EXPECT_EQ(floodSpans(g.mask, g.width, g.height, 0, 0, true, false, visited, spans), 0u);
    EXPECT_EQ(floodSpans(g.mask, g.width, g.height, 4, 0, true, false, visited, spans), 4u);
    EXPECT_EQ(floodSpans(g.mask, g.width, g.height, 2, 0, false, false, visited, spans), 4u);
}

// ---- solidify ----

TEST(Solidify, CornerTouchingPixelsAreTwoParts)
{
    // Set pixels join only through their sides, so each part has one pixel and the sizes tie. The
    // box then shrinks to the kept pixel, which moves its origin from (10, 20) to (11, 21) when
    // the lower right one wins.
    for (const bool preferCentre : {false, true}) {
        Tooth t = drawnTooth(10, 20, {"#.", ".#"});
        solidify(t, preferCentre);
        ASSERT_EQ(setPixels(t), 1);
        // The box centre (1, 1) decides when preferred; otherwise the first part in row order stays.
        EXPECT_EQ(t.box.x, preferCentre ? 11 : 10);
        EXPECT_EQ(t.box.y, preferCentre ? 21 : 20);
    }
}

struct HoleCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::string> expected;
};

class SolidifyHoles : public ::testing::TestWithParam<HoleCase> {};

// Background spreads through corners although set pixels do not, so a gap that is only diagonal
// still opens a ring. Holes are filled in the kept part alone, and the box is cropped to it: the
// closed ring loses its blank margin and becomes 5 x 4.
TEST_P(SolidifyHoles, FillsOnlyBackgroundTheBorderCannotReach)
{
    Tooth t = drawnTooth(3, 4, GetParam().rows);
    solidify(t, true);
    EXPECT_EQ(picture(t), GetParam().expected);
    EXPECT_TRUE(testing::wellFormed(t));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolidifyHoles,
    ::testing::Values(
        HoleCase{"ring",
                 {".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."},
                 {"#####", "#####", "#####", "#####"}},
        HoleCase{"ring with a gap",
                 {"#.###", "#...#", "#...#", "#####"},
                 {"#.###", "#...#", "#...#", "#####"}},
        // The background steps diagonally between two outline pixels touching at a corner.
        HoleCase{"ring with a diagonal gap",
                 {".####", "#...#", "#...#", "#####"},
                 {".####", "#...#", "#...#", "#####"}},
        HoleCase{"two holes and a speck",
                 {"#######...", "#.#.#.#..#", "#######..."},
                 {"#######", "#######", "#######"}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

struct CentreCase {
    int smallPixels;
    bool preferCentre;
    int64_t keptPixels;
};

class SolidifyCentre : public ::testing::TestWithParam<CentreCase> {};

// The threshold is inclusive: 300 x 3 = 900 lets the centre part win, while 299 x 3 = 897 falls
// short and the largest part stays. Without the preference, size alone decides.
TEST_P(SolidifyCentre, CentrePartNeedsAThirdOfTheLargest)
{
    const CentreCase& c = GetParam();
    // Box 100 x 60 with centre (50, 30): a 900-pixel part in the corner, a 300-pixel part
    // (15 x 20) over the centre, less its last pixel for the 299 case.
    Tooth t;
    t.box = Rect{200, 100, 100, 60};
    t.mask.assign(6000, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) t.mask[static_cast<size_t>(y) * 100 + x] = 255;
    for (int y = 20; y < 40; ++y)
        for (int x = 43; x < 58; ++x) t.mask[static_cast<size_t>(y) * 100 + x] = 255;
    // Clears (57, 39), a corner of the centre part, so the part stays connected and still covers
    // the box centre.
    if (c.smallPixels == 299) t.mask[static_cast<size_t>(39) * 100 + 57] = 0;
    solidify(t, c.preferCentre);
    EXPECT_EQ(setPixels(t), c.keptPixels);
    // The box origin tells which part survived: the large one starts at column 0 of the box, the
    // centre one at column 43, giving 200 + 43 = 243.
    EXPECT_EQ(t.box.x, c.keptPixels == 900 ? 200 : 243);
}

INSTANTIATE_TEST_SUITE_P(Cases, SolidifyCentre,
                         ::testing::Values(CentreCase{300, true, 300}, CentreCase{300, false, 900},
                                           CentreCase{299, true, 900}, CentreCase{299, false, 900}));

// Both parts have four pixels. The right one starts in row 0 and the left one in row 1, so row
// order wins even though the left part has the smaller x.
TEST(Solidify, EqualPartsKeepTheOneWhoseFirstPixelComesFirst)
{
    Tooth t = drawnTooth(0, 0, {"....##", "##..##", "##....", "......"});
    solidify(t, false);
    EXPECT_EQ(t.box.x, 4);
    EXPECT_EQ(t.box.y, 0);
    EXPECT_EQ(setPixels(t), 4);
}

// Only the mask and box may change, so identity, review state and confidence survive the filling
// of the hole (8 + 1 = 9 pixels). An object without usable pixels also loses its box origin, so
// that no stale position remains.
TEST(Solidify, KeepsFlagsAndLeavesMalformedOrBlankObjectsCanonicallyEmpty)
{
    Tooth good = drawnTooth(5, 6, {"###", "#.#", "###"});
    good.id = 3;
    good.fdi = 11;
    good.reviewed = true;
    good.confidence = 0.25f;
    solidify(good, true);
    EXPECT_EQ(setPixels(good), 9);
    EXPECT_EQ(good.id, 3);
    EXPECT_EQ(good.fdi, 11);
    EXPECT_TRUE(good.reviewed);
    EXPECT_EQ(good.confidence, 0.25f);

    std::vector<Tooth> bad(3);
    bad[0] = drawnTooth(5, 6, {"...", "..."});
    bad[1].box = Rect{5, 6, 3, 3};
    bad[1].mask.assign(8, 255);  // one byte short of the box
    // Zero width with a nonzero height: one empty side is enough to make the object empty.
    bad[2].box = Rect{5, 6, 0, 3};
    for (Tooth& t : bad) {
        solidify(t, true);
        EXPECT_EQ(t.box.x, 0);
        EXPECT_EQ(t.box.y, 0);
        EXPECT_EQ(t.box.width, 0);
        EXPECT_EQ(t.box.height, 0);
        EXPECT_TRUE(t.mask.empty());
    }
}

// ---- respectConfirmedNeighbors ----

Tooth block(int x, int y, int width, int height)
{
    Tooth t;
    t.box = Rect{x, y, width, height};
    t.mask.assign(static_cast<size_t>(width) * height, 255);
    return t;
}

// A neighbour is protected when it is reviewed, or when it is not automatic and protectManual is
// set. The skipped index overrides both, so an object can be compared with a list that contains
// itself.
struct NeighbourCase {
    const char* name;
    bool reviewed, automatic, protectManual, skipped;
    bool removes;
};

class NeighbourRule : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(NeighbourRule, RemovesOnlyPixelsOfProtectedNeighbours)
{
    const NeighbourCase& c = GetParam();
    Tooth neighbour = block(5, 0, 10, 10);
    neighbour.reviewed = c.reviewed;
    neighbour.automatic = c.automatic;
    // The distant first block puts the neighbour at index 1, the index passed when it is to be
    // skipped; -1 matches no entry.
    const std::vector<Tooth> teeth = {block(60, 60, 3, 3), neighbour};
    Tooth candidate = block(0, 0, 10, 10);
    // Starts at the opposite of the expected value, so the call has to write the flag in both
    // directions.
    bool changed = !c.removes;
    EXPECT_TRUE(respectConfirmedNeighbors(candidate, teeth, c.skipped ? 1 : -1, &changed, c.protectManual));
    EXPECT_EQ(changed, c.removes);
    // The neighbour covers columns 5 to 9 of the candidate, half of its 100 pixels, and the box
    // narrows to the five columns left.
    EXPECT_EQ(setPixels(candidate), c.removes ? 50 : 100);
    EXPECT_EQ(candidate.box.width, c.removes ? 5 : 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighbourRule,
                         ::testing::Values(NeighbourCase{"reviewed_automatic", true, true, true, false, true},
                                           NeighbourCase{"unreviewed_automatic", false, true, true, false, false},
                                           NeighbourCase{"manual", false, false, true, false, true},
                                           NeighbourCase{"manual_unprotected", false, false, false, false, false},
                                           NeighbourCase{"reviewed_skipped", true, true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NeighbourRule, NoOverlapAcceptsUnchanged)
{
    Tooth reviewed = block(20, 0, 5, 5);
    reviewed.reviewed = true;
    Tooth candidate = block(0, 0, 10, 10);
    bool changed = true;
    // The list also holds a default-constructed object, which must neither count as an overlap nor
    // disturb the result.
    EXPECT_TRUE(respectConfirmedNeighbors(candidate, {reviewed, Tooth{}}, -1, &changed, true));
    EXPECT_FALSE(changed);
    EXPECT_EQ(setPixels(candidate), 100);
}

TEST(NeighbourRule, AtLeastAQuarterMustSurvive)
{
    // The neighbour takes columns 0-6 and the top half of column 7 of a 10 x 10 candidate.
    for (const bool quarterLeft : {true, false}) {
        Tooth neighbour = block(0, 0, 8, 10);
        neighbour.reviewed = true;
        // Starting at 10 the loop does nothing and the neighbour keeps all of column 7, leaving
        // columns 8 and 9, or 20 pixels. Starting at 5 it frees five pixels of column 7, leaving
        // 25, exactly the quarter that is still accepted.
        for (int y = quarterLeft ? 5 : 10; y < 10; ++y) neighbour.mask[static_cast<size_t>(y) * 8 + 7] = 0;
        Tooth candidate = block(0, 0, 10, 10);
        bool changed = false;
        EXPECT_EQ(respectConfirmedNeighbors(candidate, {neighbour}, -1, &changed, true), quarterLeft);
        EXPECT_TRUE(changed);
        // The candidate is modified even when it is rejected, so a caller that needs the original
        // shape must keep a copy.
        EXPECT_EQ(setPixels(candidate), quarterLeft ? 25 : 20);
    }
}

// Removing the 3 x 3 neighbour leaves 72 of 81 pixels, far above a quarter, so size is not the
// reason for refusal. The removed square is an enclosed hole, and filling it would take the
// reviewed pixels back.
TEST(NeighbourRule, RejectsWhenRefillingAHoleRetakesProtectedPixels)
{
    Tooth inside = block(3, 3, 3, 3);
    inside.reviewed = true;
    Tooth candidate = block(0, 0, 9, 9);
    bool changed = false;
    EXPECT_FALSE(respectConfirmedNeighbors(candidate, {inside}, -1, &changed, true));
    EXPECT_TRUE(changed);
}

TEST(NeighbourRule, RejectsACandidateLostCompletely)
{
    Tooth cover = block(0, 0, 20, 20);
    cover.reviewed = true;
    Tooth candidate = block(2, 2, 5, 5);
    bool changed = false;
    EXPECT_FALSE(respectConfirmedNeighbors(candidate, {cover}, -1, &changed, true));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(isEmpty(candidate));
}

// Each neighbour takes 30 pixels from its side, leaving columns 3 to 6 over ten rows, which is 40
// pixels in one part.
TEST(NeighbourRule, SeveralNeighboursAreRemovedTogether)
{
    Tooth left = block(0, 0, 3, 10), right = block(7, 0, 3, 10);
    left.reviewed = true;
    Tooth candidate = block(0, 0, 10, 10);
    bool changed = false;
    // right is manual and so protected as well.
    EXPECT_TRUE(respectConfirmedNeighbors(candidate, {left, right}, -1, &changed, true));
    EXPECT_EQ(candidate.box.x, 3);
    EXPECT_EQ(candidate.box.width, 4);
    EXPECT_EQ(setPixels(candidate), 40);
}

}  // namespace
}  // namespace qln
