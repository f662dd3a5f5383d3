/*
 * Checks the three mask edits, polygon, brush and trim, against small objects whose expected
 * pixels are drawn as text or counted by hand. Each test builds its own object, applies one or two
 * edits and compares box, mask bytes and flags, so tests share no state and can run in any order.
 * Painting may grow the box and erasing leaves it as it is, so an erased object keeps a loose box
 * until trim tightens it or resets it to the empty form. Pixels are read in photo coordinates
 * through contains, or relative to the box through picture.
 */
#include "segment/mask_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "segment/mask_art.h"

namespace qln {
namespace {

using testing::drawnTooth;
using testing::picture;
using testing::setPixels;

// Stricter than isEmpty: the origin, flags, confidence and ids must hold their defaults too, so an
// early return that had already set a field would be caught. Comparing the float with == works
// because -1 is exactly representable.
bool isDefaultEmpty(const Tooth& t)
{
    return t.box.x == 0 && t.box.y == 0 && t.box.width == 0 && t.box.height == 0 && t.mask.empty() && t.included &&
           !t.automatic && !t.reviewed && t.confidence == -1.0f && t.id == 0 && t.fdi == 0;
}

// ---- polygon ----

TEST(Polygon, FewerThanThreeVerticesGiveTheDefaultEmptyObject)
{
    for (const std::vector<Point>& vertices : std::vector<std::vector<Point>>{{}, {{3, 3}}, {{0, 0}, {5, 5}}})
        EXPECT_TRUE(isDefaultEmpty(polygon(vertices, 10, 10))) << vertices.size() << " vertices";
}

// The vertices and photo size are the input; box and rows are the expected result, with rows drawn
// relative to the box's corner.
struct PolygonCase {
    const char* name;
    std::vector<Point> vertices;
    int imageWidth, imageHeight;
    Rect box;
    std::vector<std::string> rows;
};

class PolygonShapes : public ::testing::TestWithParam<PolygonCase> {};

// The box is compared before the picture because picture walks the mask by the box's own width and
// height; a wrong box would also garble the rows.
TEST_P(PolygonShapes, SetsThePixelsWhoseCentresLieInside)
{
    const PolygonCase& c = GetParam();
    const Tooth t = polygon(c.vertices, c.imageWidth, c.imageHeight);
    EXPECT_EQ(t.box.x, c.box.x);
    EXPECT_EQ(t.box.y, c.box.y);
    EXPECT_EQ(t.box.width, c.box.width);
    EXPECT_EQ(t.box.height, c.box.height);
    EXPECT_EQ(picture(t), c.rows);
    EXPECT_TRUE(testing::wellFormed(t));
    EXPECT_TRUE(t.included);
    EXPECT_EQ(t.confidence, -1.0f);
}

// Worked example for the triangle: row r is sampled at y = r + 0.5, where the slanted edge lies at
// x = 3.5 - r. That is the centre of column 3 - r, so the rows hold 4, 3, 2 and 1 pixels. On the
// slanted line both crossings of row r fall at x = r + 0.5, and the zero-length span still holds
// column r.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonShapes,
    ::testing::Values(
        // The centre of column 3 in row 0 lies exactly on the slanted edge: ends are inclusive.
        PolygonCase{"triangle", {{0, 0}, {4, 0}, {0, 4}}, 10, 10, {0, 0, 4, 4}, {"####", "###.", "##..", "#..."}},
        // The box of the vertices is one too wide and tall; the trim takes that off.
        PolygonCase{"square", {{2, 3}, {6, 3}, {6, 6}, {2, 6}}, 10, 10, {2, 3, 4, 3}, {"####", "####", "####"}},
        // No area, but centres on the line belong to both ends of a crossing pair.
        PolygonCase{"slanted line", {{0, 0}, {2, 2}, {4, 4}}, 10, 10, {0, 0, 4, 4}, {"#...", ".#..", "..#.", "...#"}},
        // Vertices far outside: the object is clipped to the photo.
        PolygonCase{"clipped", {{-50, -50}, {3, -50}, {3, 2}, {-50, 2}}, 10, 10, {0, 0, 3, 2}, {"###", "###"}},
        PolygonCase{"clipped right", {{7, 1}, {40, 1}, {40, 3}, {7, 3}}, 10, 10, {7, 1, 3, 2}, {"###", "###"}},
        // Vertex order does not matter for the even-odd rule.
        PolygonCase{"reversed triangle", {{0, 4}, {4, 0}, {0, 0}}, 10, 10, {0, 0, 4, 4}, {"####", "###.", "##..", "#..."}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "slanted
        // line" has to become "slanted_line". Names must also stay distinct after the replacement.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST(Polygon, DegenerateOrOutsidePolygonsAreEmpty)
{
    const std::vector<std::vector<Point>> cases = {
        {{20, 20}, {30, 20}, {30, 30}},          // wholly right of and below a 10 x 10 photo
        {{-9, -9}, {-2, -9}, {-2, -1}},          // wholly above and left
        {{1, 5}, {6, 5}, {9, 5}},                // one horizontal line
    };
    for (const auto& vertices : cases) {
        const Tooth t = polygon(vertices, 10, 10);
        EXPECT_TRUE(isEmpty(t));
        EXPECT_TRUE(t.mask.empty());
    }
    // The loop checks only emptiness; this repeats the flat polygon to require default flags and a
    // box at the origin as well.
    EXPECT_TRUE(isDefaultEmpty(polygon({{1, 5}, {6, 5}, {9, 5}}, 10, 10)));
}

TEST(Polygon, SelfCrossingStarLeavesItsCentralPentagonUnset)
{
    // A pentagon around (50, 50) of radius 40, drawn through every second point.
    std::vector<Point> points;
    const double pi = std::acos(-1.0);
    // Angles start at -pi/2, which is straight up because y grows downwards, so point 0 is (50,
    // 10).
    for (int k = 0; k < 5; ++k) {
        const double angle = -pi / 2 + 2 * pi * k / 5;
        points.push_back({static_cast<int>(std::lround(50 + 40 * std::cos(angle))),
                          static_cast<int>(std::lround(50 + 40 * std::sin(angle)))});
    }
    // Stepping by two makes the outline wind twice around the middle. A ray from there crosses two
    // edges, an even count, which the even-odd rule treats as outside.
    const std::vector<Point> star = {points[0], points[2], points[4], points[1], points[3]};
    const Tooth t = polygon(star, 100, 100);
    for (int k = 0; k < 5; ++k) {
        const double arm = -pi / 2 + 2 * pi * k / 5;
        const double valley = arm + pi / 5;
        const auto at = [](double angle, double radius) {
            return Point{static_cast<int>(std::lround(50 + radius * std::cos(angle))),
                         static_cast<int>(std::lround(50 + radius * std::sin(angle)))};
        };
        // The star's inner corners lie about 15.3 from the centre, in the valley directions.
        // Radius 8 is therefore inside the pentagon and radius 30 beyond the notch, while radius
        // 28 along an arm lies between the pentagon's side, at about 12.4, and the tip at 40. The
        // margins of several pixels absorb the rounding of the vertices and probes.
        const Point inArm = at(arm, 28), inCentre = at(valley, 8), outside = at(valley, 30);
        EXPECT_TRUE(contains(t, inArm.x, inArm.y)) << "arm " << k;            // covered once
        EXPECT_FALSE(contains(t, inCentre.x, inCentre.y)) << "centre " << k;  // covered twice
        EXPECT_FALSE(contains(t, outside.x, outside.y)) << "valley " << k;    // not covered
    }
    EXPECT_FALSE(contains(t, 50, 50));
}

// ---- brush ----

TEST(Brush, DiscHoldsTheLatticePointsWithinTheRadiusRimIncluded)
{
    // Lattice points with x^2 + y^2 <= r^2 (Gauss's circle problem).
    const std::vector<std::pair<int, int64_t>> cases = {{0, 1}, {1, 5}, {2, 13}, {3, 29}, {5, 81}, {10, 317}};
    // The counts pin down the inclusive comparison: at radius 5, twelve points lie exactly on the
    // rim, so a strict test would give 69 instead of 81. Even radius 10 stays inside the photo, so
    // clipping never affects the count.
    for (const auto& [radius, points] : cases) {
        Tooth t;
        brush(t, {50, 50}, radius, true, 100, 100);
        EXPECT_EQ(setPixels(t), points) << "radius " << radius;
        EXPECT_EQ(t.box.x, 50 - radius);
        EXPECT_EQ(t.box.y, 50 - radius);
        EXPECT_EQ(t.box.width, 2 * radius + 1);
        EXPECT_EQ(t.box.height, 2 * radius + 1);
        EXPECT_TRUE(contains(t, 50 + radius, 50));  // the rim belongs to the disc
        EXPECT_TRUE(testing::wellFormed(t));
    }
}

TEST(Brush, RadiusOneIsTheCentreAndItsFourNeighbours)
{
    Tooth t;
    brush(t, {5, 5}, 1, true, 10, 10);
    EXPECT_EQ(picture(t), (std::vector<std::string>{".#.", "###", ".#."}));
}

TEST(Brush, CornerDabGrowsTheBoxOnlyIntoThePhoto)
{
    Tooth t;
    // Unclipped, the disc would span -5 to 5 on both axes; only 0 to 5 remains, hence six columns
    // and rows. Pixel (5, 0) is on the rim, while (5, 5) has squared distance 50 against 25.
    brush(t, {0, 0}, 5, true, 100, 100);
    EXPECT_EQ(t.box.x, 0);
    EXPECT_EQ(t.box.y, 0);
    EXPECT_EQ(t.box.width, 6);
    EXPECT_EQ(t.box.height, 6);
    EXPECT_TRUE(contains(t, 5, 0));
    EXPECT_FALSE(contains(t, 5, 5));
}

TEST(Brush, PaintingGrowsTheBoxAndKeepsEveryOldPixelInPlace)
{
    Tooth t = drawnTooth(10, 10, {"#..", "...", "..#"});
    // Set beforehand so that the check below can see the stroke clear it.
    t.reviewed = true;
    // The dab covers columns 18 to 22 and rows 2 to 6. The new box is its union with the old 10 to
    // 12 square, and the gap between them must stay unset, which the pixel count verifies.
    brush(t, {20, 4}, 2, true, 100, 100);
    EXPECT_EQ(t.box.x, 10);
    EXPECT_EQ(t.box.y, 2);
    EXPECT_EQ(t.box.width, 13);  // columns 10 .. 22
    EXPECT_EQ(t.box.height, 11); // rows 2 .. 12
    EXPECT_TRUE(contains(t, 10, 10));
    EXPECT_TRUE(contains(t, 12, 12));
    EXPECT_FALSE(contains(t, 11, 11));
    EXPECT_TRUE(contains(t, 20, 4));
    EXPECT_EQ(setPixels(t), 2 + 13);
    EXPECT_FALSE(t.reviewed);
    EXPECT_TRUE(testing::wellFormed(t));
}

TEST(Brush, GrowingInAnyDirectionKeepsTheOldPixels)
{
    struct Case {
        Point centre;
        Rect box;
        // Decides whether the exact total can be checked: the last disc overlaps old pixels and
        // covers (21, 30), so there the counts do not simply add up.
        bool apart;  // the disc does not touch the old pixels
    };
    // The old object covers columns 20..23 and rows 30..32; a radius-2 square is 5 x 5.
    const Case cases[] = {{{10, 31}, {8, 29, 16, 5}, true},    // left
                          {{21, 45}, {19, 30, 5, 18}, true},   // below
                          {{5, 50}, {3, 30, 21, 23}, true},    // left and below
                          {{30, 20}, {20, 18, 13, 15}, true},  // right and above
                          {{21, 31}, {19, 29, 5, 5}, false}};  // around it
    for (const Case& c : cases) {
        Tooth t = drawnTooth(20, 30, {"#..#", ".##.", "#..#"});
        brush(t, c.centre, 2, true, 100, 100);
        EXPECT_EQ(t.box.x, c.box.x);
        EXPECT_EQ(t.box.y, c.box.y);
        EXPECT_EQ(t.box.width, c.box.width);
        EXPECT_EQ(t.box.height, c.box.height);
        // The six set pixels of the drawing below, in photo coordinates. Growing left or up shifts
        // their index in the mask, but these positions must not move.
        for (const Point p : {Point{20, 30}, Point{23, 30}, Point{21, 31}, Point{22, 31}, Point{20, 32}, Point{23, 32}})
            EXPECT_TRUE(contains(t, p.x, p.y)) << p.x << "," << p.y;
        if (c.apart) {
            EXPECT_FALSE(contains(t, 21, 30));
            EXPECT_EQ(setPixels(t), 6 + 13);
        }
        EXPECT_TRUE(testing::wellFormed(t));
    }
}

TEST(Brush, ErasingNeverChangesTheBox)
{
    Tooth t = drawnTooth(10, 10, {"#####", "#####", "#####", "#####", "#####"});
    // The dab clears the centre and its four neighbours, leaving 25 - 5 = 20 pixels, and the
    // distant second erase must not alter that.
    brush(t, {11, 11}, 1, false, 100, 100);
    EXPECT_EQ(picture(t), (std::vector<std::string>{"#.###", "...##", "#.###", "#####", "#####"}));
    brush(t, {40, 40}, 3, false, 100, 100);  // nowhere near the object
    EXPECT_EQ(t.box.width, 5);
    EXPECT_EQ(setPixels(t), 20);
}

TEST(Brush, ErasingAnEmptyObjectOnlyClearsReviewed)
{
    Tooth t;
    // Erasing here counts as an edit even though there is no pixel to clear, unlike a dab that
    // misses the photo altogether.
    t.reviewed = true;
    brush(t, {5, 5}, 3, false, 10, 10);
    EXPECT_FALSE(t.reviewed);
    EXPECT_TRUE(isEmpty(t));
    EXPECT_TRUE(t.mask.empty());
}

TEST(Brush, DabOutsideThePhotoChangesNothingNotEvenReviewed)
{
    // One centre beyond each side, all more than the radius away: at (5, 14) the disc starts at
    // row 11, while the photo ends at row 9.
    for (const Point centre : {Point{-10, 5}, Point{50, 5}, Point{5, -10}, Point{5, 14}}) {
        Tooth t = drawnTooth(2, 2, {"##", "##"});
        t.reviewed = true;
        brush(t, centre, 3, true, 10, 10);
        EXPECT_TRUE(t.reviewed);
        EXPECT_EQ(t.box.width, 2);
        EXPECT_EQ(setPixels(t), 4);
    }
}

TEST(Brush, ErasingEverythingThenTrimmingGivesTheCanonicalEmptyObject)
{
    Tooth t = drawnTooth(20, 30, {"###", "###", "###"});
    // Radius 2 reaches the corners of the 3 x 3 square, whose squared distance is 2 against 4, so
    // no pixel survives.
    brush(t, {21, 31}, 2, false, 100, 100);
    EXPECT_EQ(t.box.width, 3);  // unchanged until trimmed
    EXPECT_EQ(setPixels(t), 0);
    trim(t);
    EXPECT_EQ(t.box.x, 0);
    EXPECT_EQ(t.box.y, 0);
    EXPECT_EQ(t.box.width, 0);
    EXPECT_EQ(t.box.height, 0);
    EXPECT_TRUE(t.mask.empty());
}

// ---- trim ----

TEST(Trim, ShrinksTheBoxToTheSetPixelsAndKeepsTheFlags)
{
    Tooth t = drawnTooth(100, 200, {".......", "..#....", ".....#.", "...#...", "......."});
    t.id = 7;
    t.fdi = 21;
    t.reviewed = true;
    t.automatic = true;
    t.confidence = 0.5f;
    // Row 1, column 2 was drawn as 255; replacing it with 1 makes the left and top extents depend
    // on a byte that is not 255.
    t.mask[static_cast<size_t>(1) * 7 + 2] = 1;  // any nonzero byte is set
    trim(t);
    // Set pixels lie in columns 2 to 5 and rows 1 to 3 of the old box, so the origin moves by (2,
    // 1) and the size becomes 4 x 3.
    EXPECT_EQ(t.box.x, 102);
    EXPECT_EQ(t.box.y, 201);
    EXPECT_EQ(t.box.width, 4);
    EXPECT_EQ(t.box.height, 3);
    EXPECT_EQ(picture(t), (std::vector<std::string>{"#...", "...#", ".#.."}));
    EXPECT_EQ(t.id, 7);
    EXPECT_EQ(t.fdi, 21);
    EXPECT_TRUE(t.reviewed && t.automatic);
    EXPECT_EQ(t.confidence, 0.5f);
}

TEST(Trim, FindsExtentsOnLongRowsPastWordBoundaries)
{
    // Rows wider than the word-sized scan steps, with set pixels at odd offsets.
    Tooth t;
    t.box = Rect{0, 0, 37, 4};
    t.mask.assign(37 * 4, 0);
    // The first set row does not hold the leftmost pixel: column 9 comes from row 2, so stopping
    // at the first hit would give 17. The width is 30 - 9 + 1 = 22.
    t.mask[1 * 37 + 17] = 255;
    t.mask[2 * 37 + 9] = 255;
    t.mask[2 * 37 + 30] = 255;
    trim(t);
    EXPECT_EQ(t.box.x, 9);
    EXPECT_EQ(t.box.y, 1);
    EXPECT_EQ(t.box.width, 22);
    EXPECT_EQ(t.box.height, 2);
    EXPECT_EQ(setPixels(t), 3);
}

TEST(Trim, KeepsEveryRowWhenMostOfTheBoxStays)
{
    // 6 x 5 trimmed to 5 x 4: the rows are packed within the same storage.
    Tooth t = drawnTooth(0, 0, {"......", ".#..#.", ".##...", ".....#", "#....."});
    t.mask[0] = 0;
    t.mask[4 * 6] = 0;  // leave the last row and the first column empty
    trim(t);
    EXPECT_EQ(t.box.x, 1);
    EXPECT_EQ(t.box.y, 1);
    EXPECT_EQ(picture(t), (std::vector<std::string>{"#..#.", "##...", "....#"}));
    // Columns 1 to 5 of rows 1 to 3 remain, 15 bytes, so the mask must also be shortened after its
    // rows are packed.
    EXPECT_EQ(t.mask.size(), 15u);
}

TEST(Trim, EmptyOrBlankObjectsBecomeTheCanonicalEmptyObject)
{
    // Three ways to hold no usable pixels: a blank mask, a box of zero height, and 4 mask bytes
    // for a box of 9. The last must be discarded even though its bytes are set.
    std::vector<Tooth> cases(3);
    cases[0] = drawnTooth(5, 5, {"...", "..."});
    cases[1].box = Rect{4, 4, 3, 0};
    cases[2].box = Rect{4, 4, 3, 3};  // a mask that does not cover the box
    cases[2].mask.assign(4, 255);
    for (Tooth& t : cases) {
        trim(t);
        EXPECT_EQ(t.box.x, 0);
        EXPECT_EQ(t.box.width, 0);
        EXPECT_EQ(t.box.height, 0);
        EXPECT_TRUE(t.mask.empty());
    }
}

TEST(Trim, TightObjectIsLeftAsItIs)
{
    // Two diagonal pixels are enough to touch all four sides, so there is nothing to cut.
    Tooth t = drawnTooth(3, 4, {"#.", ".#"});
    trim(t);
    EXPECT_EQ(picture(t), (std::vector<std::string>{"#.", ".#"}));
    EXPECT_EQ(t.box.x, 3);
    EXPECT_EQ(t.box.y, 4);
}

}  // namespace
}  // namespace qln
