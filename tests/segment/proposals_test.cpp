#include "segment/proposals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "segment/mask_art.h"

namespace qln {
namespace {

constexpr int grid = 96;
constexpr float off = -8.0f;  // a logit far below every threshold
constexpr float on = 3.0f;    // a logit far above every threshold

// The decoder's probability: logistic of the clamped logit, exponential in double.
float probability(float logit)
{
    const float c = std::clamp(logit, -30.0f, 30.0f);
    return 1.0f / (1.0f + static_cast<float>(std::exp(-static_cast<double>(c))));
}

// The largest logit whose probability is still at most p (bisection over floats; the
// probability never falls as the logit grows); the next float above it exceeds p.
float logitAt(float p)
{
    const float centre = static_cast<float>(std::log(static_cast<double>(p) / (1.0 - static_cast<double>(p))));
    float low = centre - 0.01f, high = centre + 0.01f;
    while (std::nextafter(low, high) != high) {
        const float middle = low + (high - low) / 2;
        if (middle == low || middle == high) break;
        (probability(middle) <= p ? low : high) = middle;
    }
    return low;
}

float justAbove(float p) { return std::nextafter(logitAt(p), 1.0f); }

// A hand-made 5 x 96 x 96 model output: everything background until cells are painted.
struct Output {
    Tensor tensor{5, grid, std::vector<float>(5 * grid * grid, 0.0f)};

    Output()
    {
        for (int c = 0; c < 3; ++c) std::fill_n(tensor.data.begin() + c * grid * grid, grid * grid, off);
    }
    float& at(int channel, int x, int y) { return tensor.data[(static_cast<size_t>(channel) * grid + y) * grid + x]; }
    // Cells x0..x1, y0..y1 (inclusive) get the logit in the channel.
    void paint(int channel, int x0, int y0, int x1, int y1, float logit)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) at(channel, x, y) = logit;
    }
    void foreground(int x0, int y0, int x1, int y1, float logit = on) { paint(0, x0, y0, x1, y1, logit); }
    // Every cell of the block votes for (tx, ty) and is drawn towards it.
    void pointAt(int x0, int y0, int x1, int y1, int tx, int ty)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                at(3, x, y) = static_cast<float>(tx - x) / grid;
                at(4, x, y) = static_cast<float>(ty - y) / grid;
            }
    }
};

Image photo(int width, int height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    return image;
}

void expectBox(const Tooth& t, int x, int y, int width, int height)
{
    EXPECT_EQ(t.box.x, x);
    EXPECT_EQ(t.box.y, y);
    EXPECT_EQ(t.box.width, width);
    EXPECT_EQ(t.box.height, height);
}

TEST(ProposalFixtures, ThresholdLogitsSitExactlyOnTheDecodersThresholds)
{
    // The threshold cases rest on probability() being the decoder's own, bit for bit:
    // one row of 16 cells of one logit (no core, no peak) has the decoder's probability
    // of that logit, summed over the cells and divided by 16, as its confidence.
    for (const float logit : {justAbove(0.65f), 0.7f, 1.0f, 2.5f, on, 12.0f, 29.0f, 45.0f}) {
        Output out;
        out.foreground(20, 30, 35, 30, logit);
        const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
        ASSERT_EQ(teeth.size(), 1u) << logit;
        float sum = 0.0f;
        for (int k = 0; k < 16; ++k) sum += probability(logit);
        EXPECT_EQ(teeth[0].confidence, sum / 16.0f) << logit;
    }
    // The bisection stops on the last logit at the threshold.
    for (const float p : {0.65f, 0.55f, 0.5f}) {
        EXPECT_EQ(probability(logitAt(p)), p);
        EXPECT_GT(probability(justAbove(p)), p);
    }
}


TEST(Proposals, BackgroundEverywhereGivesNothing)
{
    Output out;
    out.foreground(0, 0, 95, 95, logitAt(0.65f));
    EXPECT_TRUE(proposals(photo(96, 96), out.tensor).empty());
    EXPECT_TRUE(proposals(photo(96, 96), Output{}.tensor).empty());
    EXPECT_TRUE(proposals(Image{}, out.tensor).empty());
}

TEST(Proposals, MalformedOutputIsRefused)
{
    Output out;
    Tensor fewChannels = out.tensor;
    fewChannels.channels = 4;
    Tensor shortData = out.tensor;
    shortData.data.pop_back();
    for (const Tensor& t : {fewChannels, shortData, Tensor{}})
        EXPECT_THROW(proposals(photo(96, 96), t), std::runtime_error);
}

struct ForegroundCase {
    float logit;
    size_t objects;
};

class ForegroundThreshold : public ::testing::TestWithParam<ForegroundCase> {};

TEST_P(ForegroundThreshold, ExactlyPointSixFiveIsBackground)
{
    Output out;
    out.foreground(10, 10, 14, 13, GetParam().logit);  // 20 cells
    EXPECT_EQ(proposals(photo(96, 96), out.tensor).size(), GetParam().objects);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForegroundThreshold,
                         ::testing::Values(ForegroundCase{logitAt(0.65f), 0}, ForegroundCase{justAbove(0.65f), 1}));

TEST(Proposals, FifteenCellsGiveNothingSixteenGiveOneObjectWithEveryCell)
{
    for (const int cells : {15, 16}) {
        Output out;
        out.foreground(20, 30, 20 + cells - 1, 30);  // one row, no core, no peak
        const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
        if (cells == 15) {
            EXPECT_TRUE(teeth.empty());
            continue;
        }
        ASSERT_EQ(teeth.size(), 1u);
        // With one pixel per cell the box is exactly the cells' bounding box.
        expectBox(teeth[0], 20, 30, 16, 1);
        EXPECT_EQ(testing::setPixels(teeth[0]), 16);
        EXPECT_TRUE(teeth[0].automatic);
        EXPECT_TRUE(teeth[0].included);
        EXPECT_FALSE(teeth[0].reviewed);
        EXPECT_EQ(teeth[0].id, 0);
        EXPECT_EQ(teeth[0].fdi, 0);
        EXPECT_FLOAT_EQ(teeth[0].confidence, probability(on));
    }
}

// Two 3 x 4 blobs with a dense body, joined by a bridge without one.
struct CoreCase {
    const char* name;
    float bodyLogit;
    int blobCells;  // 12, or 11 with one corner left out of the body
    size_t objects;
};

class CoreSeeds : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreSeeds, CoresNeedTwelveCellsAboveTheBodyThreshold)
{
    const CoreCase& c = GetParam();
    Output out;
    out.foreground(10, 10, 35, 13);      // one 26 x 4 component
    out.paint(1, 10, 10, 12, 13, c.bodyLogit);
    out.paint(1, 33, 10, 35, 13, c.bodyLogit);
    if (c.blobCells == 11) {
        out.at(1, 10, 10) = off;
        out.at(1, 35, 13) = off;
    }
    const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
    ASSERT_EQ(teeth.size(), c.objects);
    if (c.objects == 2) {
        // Cells go to the nearer core: the left object holds the left blob and half the bridge.
        expectBox(teeth[0], 10, 10, 13, 4);
        expectBox(teeth[1], 23, 10, 13, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreSeeds,
                         ::testing::Values(CoreCase{"body_at_threshold", logitAt(0.55f), 12, 1},
                                           CoreCase{"body_above", justAbove(0.55f), 12, 2},
                                           CoreCase{"cores_of_eleven", on, 11, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeakCase {
    const char* name;
    int distance;
    float centreLogit;
    size_t objects;
};

class PeakSeeds : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakSeeds, PeaksMustBeAboveOneHalfAndSixCellsApart)
{
    const PeakCase& c = GetParam();
    Output out;
    out.foreground(10, 40, 49, 42);  // 40 x 3 cells, no core
    out.paint(2, 10, 40, 49, 42, -2.0f);
    out.at(2, 20, 41) = c.centreLogit;
    out.at(2, 20 + c.distance, 41) = c.centreLogit;
    const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
    EXPECT_EQ(teeth.size(), c.objects);
    if (c.objects == 2) {
        // Each seed takes the cells nearer to it; the split lies between the peaks.
        EXPECT_TRUE(contains(teeth[0], 20, 41) != contains(teeth[1], 20, 41));
        EXPECT_TRUE(contains(teeth[0], 20 + c.distance, 41) != contains(teeth[1], 20 + c.distance, 41));
        EXPECT_EQ(testing::setPixels(teeth[0]) + testing::setPixels(teeth[1]), 120);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakSeeds,
                         ::testing::Values(PeakCase{"five_apart", 5, 3.0f, 1}, PeakCase{"six_apart", 6, 3.0f, 2},
                                           PeakCase{"centre_exactly_half", 12, logitAt(0.5f), 1},
                                           PeakCase{"centre_above_half", 12, justAbove(0.5f), 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Proposals, CoreSeedsComeBeforePeakSeeds)
{
    Output out;
    out.foreground(10, 60, 59, 63);           // 50 x 4 cells
    out.paint(1, 50, 60, 59, 63, on);         // a core on the right
    out.at(2, 15, 61) = on;                   // a peak on the left
    const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
    ASSERT_EQ(teeth.size(), 2u);
    EXPECT_TRUE(contains(teeth[0], 55, 61));  // instance 0: the core
    EXPECT_TRUE(contains(teeth[1], 15, 61));  // instance 1: the peak
}

// A one-row strip (cells 0..79 of row 42) under a block of 25 x 12 cells: peaks at
// columns 30 and 33 (too close for both to be seeds; the one at 33 very slightly higher)
// and one at 60. Block cells vote for column 29 (in the window of the first peak only)
// or 34 (the second only); each peak's window also holds the votes of its own five strip
// cells. The peak with the higher score becomes the left seed, and the split between the
// two objects lies halfway between the seeds.
struct VoteCase {
    const char* name;
    int forFirst, forSecond;  // block cells voting near each peak
    int leftSeed;
};

class VoteScore : public ::testing::TestWithParam<VoteCase> {};

TEST_P(VoteScore, VotesAroundACellCountUpToSixty)
{
    const VoteCase& c = GetParam();
    Output out;
    out.foreground(0, 42, 79, 42);
    out.foreground(0, 30, 24, 41);
    int voters = 0;
    for (int y = 30; y <= 41; ++y)
        for (int x = 0; x <= 24; ++x, ++voters) {
            if (voters < c.forFirst) out.pointAt(x, y, x, y, 29, 42);
            else if (voters < c.forFirst + c.forSecond) out.pointAt(x, y, x, y, 34, 42);
        }
    out.at(2, 30, 42) = 2.0f;
    out.at(2, 33, 42) = 2.00001f;
    out.at(2, 60, 42) = 2.0f;
    const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
    ASSERT_EQ(teeth.size(), 2u);
    EXPECT_TRUE(contains(teeth[0], c.leftSeed, 42));
    // Cell 45 is as near to 30 as to 60 and goes to the first seed; 46.5 lies halfway from 33.
    const int split = c.leftSeed == 30 ? 46 : 47;
    expectBox(teeth[1], split, 42, 80 - split, 1);
    EXPECT_EQ(testing::setPixels(teeth[0]) + testing::setPixels(teeth[1]), 80 + 300);
}

// A vote weighs probability(3) = 0.9526: 5 + 70 votes are 71.4,
// 5 + 58 are 60.01, 5 + 57 are 59.06 and 5 + 56 are 58.1.
INSTANTIATE_TEST_SUITE_P(Cases, VoteScore,
                         ::testing::Values(VoteCase{"both_above_sixty_the_centre_decides", 70, 58, 33},
                                           VoteCase{"one_above_sixty", 70, 57, 30},
                                           VoteCase{"both_below_sixty_the_votes_decide", 57, 56, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Proposals, CellsFollowTheirOffsetVoteAsWellAsTheirPosition)
{
    Output out;
    out.foreground(10, 20, 40, 22);
    out.at(2, 12, 21) = on;
    out.at(2, 38, 21) = on;
    // Cells 14..17 lie near the left seed but point at the right one.
    out.pointAt(14, 20, 17, 22, 38, 21);
    const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
    ASSERT_EQ(teeth.size(), 2u);
    const Tooth& left = contains(teeth[0], 12, 21) ? teeth[0] : teeth[1];
    const Tooth& right = contains(teeth[0], 12, 21) ? teeth[1] : teeth[0];
    for (int x = 14; x <= 17; ++x) {
        EXPECT_TRUE(contains(right, x, 21)) << x;
        EXPECT_FALSE(contains(left, x, 21)) << x;
    }
    EXPECT_TRUE(contains(left, 13, 21));
    EXPECT_TRUE(contains(left, 18, 21));  // position alone still decides for the others
}

TEST(Proposals, AtMostNinetySixObjectsInInstanceOrder)
{
    Output out;
    // 100 squares of 4 x 4 cells, 19 per row of squares, in raster order.
    for (int k = 0; k < 100; ++k) {
        const int x = (k % 19) * 5, y = (k / 19) * 5;
        out.foreground(x, y, x + 3, y + 3);
    }
    const std::vector<Tooth> teeth = proposals(photo(96, 96), out.tensor);
    ASSERT_EQ(teeth.size(), 96u);
    for (int k = 0; k < 96; ++k) expectBox(teeth[k], (k % 19) * 5, (k / 19) * 5, 4, 4);
}

TEST(Proposals, BoxesAndMasksAreScaledToThePhoto)
{
    Output out;
    out.foreground(10, 20, 13, 23);
    out.foreground(14, 20, 14, 20);  // one more cell at the top right
    const std::vector<Tooth> teeth = proposals(photo(960, 480), out.tensor);
    ASSERT_EQ(teeth.size(), 1u);
    // Cells 10..14 x 20..23 cover pixels 100..149 x 100..119.
    expectBox(teeth[0], 100, 100, 50, 20);
    EXPECT_TRUE(contains(teeth[0], 145, 104));
    EXPECT_FALSE(contains(teeth[0], 145, 105));
    EXPECT_EQ(testing::setPixels(teeth[0]), 16 * 50 + 50);
    EXPECT_TRUE(testing::wellFormed(teeth[0]));
}

TEST(Proposals, InstanceMissedByANarrowPhotoIsDroppedAndTheNextOneKept)
{
    // 40 pixels over 96 columns: pixel c reads cell floor(2.4 c), so cell column 1 is never read.
    Output out;
    out.foreground(1, 0, 1, 15);        // a 16-cell column on cell column 1
    out.foreground(20, 40, 23, 43);     // a square on cell columns 20..23
    const std::vector<Tooth> teeth = proposals(photo(40, 96), out.tensor);
    ASSERT_EQ(teeth.size(), 1u);
    EXPECT_EQ(teeth[0].box.y, 40);
    EXPECT_EQ(teeth[0].box.height, 4);
    EXPECT_EQ(teeth[0].box.x, 9);  // the only pixel column reading cells 20..23
    EXPECT_EQ(teeth[0].box.width, 1);
}

TEST(Proposals, TinyPhotoStillGivesValidObjects)
{
    Output out;
    out.foreground(0, 0, 47, 47);
    out.foreground(60, 60, 95, 95);
    for (const Image& image : {photo(1, 1), photo(3, 200), photo(200, 2)}) {
        const std::vector<Tooth> teeth = proposals(image, out.tensor);
        ASSERT_FALSE(teeth.empty());
        for (const Tooth& t : teeth) {
            EXPECT_TRUE(testing::wellFormed(t));
            EXPECT_TRUE(testing::tight(t));
            EXPECT_GE(t.box.x, 0);
            EXPECT_GE(t.box.y, 0);
            EXPECT_LE(t.box.x + t.box.width, image.width);
            EXPECT_LE(t.box.y + t.box.height, image.height);
        }
    }
}

}  // namespace
}  // namespace qln
