#include "segment/roi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/model_files.h"
#include "model/model_save.h"
#include "segment/mask_art.h"

namespace qln {
namespace {

// A rectangle model whose output is a known function of its input: layer 0's first
// channel reads the red plane and the two coordinate planes at its centre tap (so output
// cell (k, i) sees input pixel (2k, 2i)), layer 6 passes it on, and layer 7 gives
// channel 0 = gain x that + offset and channel 2 = against. All other weights are 0.
struct Head {
    float red = 0.0f, x = 0.0f, y = 0.0f, bias = 0.0f;  // layer 0, before its relu
    float gain = 0.0f, offset = 0.0f, against = 0.0f;   // layer 7
};

Model headModel(const Head& head)
{
    std::vector<Layer> layers;
    for (const testing::Shape& shape : testing::builtInShapes(true)) layers.push_back(testing::constantLayer(shape, 0, 0));
    const auto centreTap = [](const Layer& layer, int o, int i) {
        return ((static_cast<size_t>(o) * layer.inChannels + i) * 3 + 1) * 3 + 1;
    };
    layers[0].weights[centreTap(layers[0], 0, 0)] = head.red;
    layers[0].weights[centreTap(layers[0], 0, 3)] = head.x;
    layers[0].weights[centreTap(layers[0], 0, 4)] = head.y;
    layers[0].bias[0] = head.bias;
    layers[6].weights[centreTap(layers[6], 0, 20)] = 1.0f;  // the first channel of e1 follows d2's 20
    layers[7].weights[0] = head.gain;
    layers[7].bias[0] = head.offset;
    layers[7].bias[2] = head.against;
    std::stringstream file;
    saveModel(file, layers, true);
    return Model(file);
}

// A bright photo (green and blue full) whose red bytes the tests paint.
Image photo(int width, int height, uint8_t green = 255)
{
    Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {green, green, 0, 255});
    return image;
}

// Red byte of the 2 x 2 pixels that output cell (k, i) of a 192 x 192 rectangle at r reads.
void paintCell(Image& image, Rect r, int k, int i, uint8_t red)
{
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            image.pixels[(static_cast<size_t>(r.y + 2 * i + dy) * image.width + r.x + 2 * k + dx) * 4 + 2] = red;
}

void paintCells(Image& image, Rect r, int k0, int i0, int k1, int i1, uint8_t red)
{
    for (int i = i0; i <= i1; ++i)
        for (int k = k0; k <= k1; ++k) paintCell(image, r, k, i, red);
}

bool within(const Tooth& t, Rect r)
{
    return t.box.x >= r.x && t.box.y >= r.y && t.box.x + t.box.width <= r.x + r.width &&
           t.box.y + t.box.height <= r.y + r.height;
}

// Counts the runs of a model.
struct Counted {
    const Model& model;
    int runs = 0;
    RoiPredictor predictor()
    {
        return [this](std::vector<float> input) {
            ++runs;
            return model.predictRGB(std::move(input));
        };
    }
};

const Rect inner{100, 100, 192, 192};  // strictly inside a 400 x 400 photo: the grid reads cells directly

TEST(RoiPolicies, NormalAndHardToothDifferOnlyInThreshold)
{
    EXPECT_EQ(normalRoiPolicy.threshold, -0.25f);
    EXPECT_EQ(hardToothRoiPolicy.threshold, -0.75f);
    for (const RoiPolicy& p : {normalRoiPolicy, hardToothRoiPolicy}) {
        EXPECT_EQ(p.darkBoost, 0.65f);
        EXPECT_EQ(p.margin, 0.36f);
        EXPECT_EQ(p.suppression, 0.4f);
        EXPECT_EQ(p.minAreaDivisor, 40);
    }
}

TEST(RoiContext, GrowsOnlyTheSidesThatTouchThePhotoBorder)
{
    struct Case {
        Rect r, context;
    };
    const Case cases[] = {
        {{10, 10, 100, 50}, {10, 10, 100, 50}},     // inside: unchanged
        {{0, 10, 100, 50}, {-36, 10, 136, 50}},     // left only
        {{100, 10, 100, 50}, {100, 10, 136, 50}},   // right edge at 200
        {{10, 0, 100, 50}, {10, -18, 100, 68}},     // top: round(50 x 0.36) = 18
        {{10, 50, 100, 50}, {10, 50, 100, 68}},     // bottom edge at 100
        {{0, 0, 200, 100}, {-72, -36, 344, 172}},   // the whole photo
        {{0, 0, 25, 25}, {-9, -9, 34, 34}},         // 25 x 0.36 = 9
        {{0, 0, 4, 4}, {-1, -1, 5, 5}},             // 1.44 rounds to 1
    };
    for (const Case& c : cases) {
        const Rect got = roiContext(c.r, 200, 100, 0.36f);
        EXPECT_EQ(got.x, c.context.x);
        EXPECT_EQ(got.y, c.context.y);
        EXPECT_EQ(got.width, c.context.width);
        EXPECT_EQ(got.height, c.context.height);
    }
}

struct SizeCase {
    const char* name;
    bool hard;
    bool cornerMissing;  // 230 cells, or 229 without one corner
    bool found;
};

class RoiSizeCheck : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RoiSizeCheck, PartsBelowTwoHundredThirtyCellsAreRejected)
{
    const SizeCase& c = GetParam();
    const Model model = headModel({.red = 1, .gain = 2, .offset = -1});  // +1 on red cells, -1 elsewhere
    Image image = photo(400, 400);
    paintCells(image, inner, 40, 40, 62, 49, 255);  // 23 x 10 cells
    if (c.cornerMissing) paintCell(image, inner, 62, 49, 0);
    Counted counted{model};
    const Tooth t = wholeToothRoi(image, inner, counted.predictor(), c.hard ? hardToothRoiPolicy : normalRoiPolicy);
    EXPECT_EQ(counted.runs, 1);  // a bright crop
    if (!c.found) {
        EXPECT_TRUE(isEmpty(t));
        EXPECT_TRUE(t.mask.empty());
        return;
    }
    // Read directly from the cells, smoothed and scaled x2: the box is the cells' pixels.
    EXPECT_EQ(t.box.x, inner.x + 80);
    EXPECT_EQ(t.box.y, inner.y + 80);
    EXPECT_EQ(t.box.width, 46);
    EXPECT_EQ(t.box.height, 20);
    EXPECT_TRUE(testing::wellFormed(t));
    EXPECT_FALSE(t.automatic);
    EXPECT_FALSE(t.reviewed);
    EXPECT_TRUE(t.included);
    EXPECT_EQ(t.confidence, -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoiSizeCheck,
                         ::testing::Values(SizeCase{"normal_230", false, false, true},
                                           SizeCase{"normal_229", false, true, false},
                                           SizeCase{"hard_230", true, false, true},
                                           SizeCase{"hard_229", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WholeToothRoi, SizeCheckCountsTheKeptPartAfterClosing)
{
    const Model model = headModel({.red = 1, .gain = 2, .offset = -1});
    // 229 cells on the grid's left edge with a gap at the edge: closing repeats the border
    // cell and fills the gap, making 230.
    Image image = photo(400, 400);
    paintCells(image, inner, 0, 40, 22, 49, 255);
    paintCell(image, inner, 0, 45, 0);
    paintCell(image, inner, 61, 44, 255);  // a far speck, not part of the kept part
    EXPECT_FALSE(isEmpty(wholeToothRoi(image, inner, model, normalRoiPolicy)));

    // 228 + the gap = 229, and the speck does not count.
    paintCell(image, inner, 22, 49, 0);
    EXPECT_TRUE(isEmpty(wholeToothRoi(image, inner, model, normalRoiPolicy)));
}

TEST(WholeToothRoi, HardToothPolicyTakesInTheWeakerTissueToo)
{
    // Logit 2 x red - 1.5: full red 0.5 (both), red 0.45 -0.6 (hard only), none -1.5.
    const Model model = headModel({.red = 1, .gain = 2, .offset = -1.5f});
    Image image = photo(400, 400);
    paintCells(image, inner, 30, 30, 61, 61, 115);
    paintCells(image, inner, 36, 36, 55, 55, 255);
    const Tooth normal = wholeToothRoi(image, inner, model, normalRoiPolicy);
    const Tooth hard = wholeToothRoi(image, inner, model, hardToothRoiPolicy);
    ASSERT_FALSE(isEmpty(normal));
    ASSERT_FALSE(isEmpty(hard));
    EXPECT_EQ(normal.box.width, 40);  // 20 cells
    EXPECT_EQ(hard.box.width, 64);    // 32 cells
    for (int y = normal.box.y; y < normal.box.y + normal.box.height; ++y)
        for (int x = normal.box.x; x < normal.box.x + normal.box.width; ++x)
            if (contains(normal, x, y)) {
                ASSERT_TRUE(contains(hard, x, y)) << x << "," << y;
            }
    EXPECT_GT(testing::setPixels(hard), testing::setPixels(normal));
}

struct DarkCase {
    const char* name;
    uint8_t green;  // green and blue bytes: 0 makes a dark crop
    float darkBoost;
    int runs;
    bool found;
};

class DarkCrop : public ::testing::TestWithParam<DarkCase> {};

TEST_P(DarkCrop, DarkCropsAreBlendedWithABrightenedSecondRun)
{
    const DarkCase& c = GetParam();
    // Red 77/255 gives logit -0.98 alone; brightened (x^0.56 = 0.51) it gives 1.12, and
    // the blend with 65 % of it reaches 0.38, above the threshold.
    const Model model = headModel({.red = 1, .gain = 10, .offset = -4});
    Image image = photo(400, 400, c.green);
    paintCells(image, inner, 30, 30, 65, 65, 77);
    RoiPolicy policy = normalRoiPolicy;
    policy.darkBoost = c.darkBoost;
    Counted counted{model};
    const Tooth t = wholeToothRoi(image, inner, counted.predictor(), policy);
    EXPECT_EQ(counted.runs, c.runs);
    EXPECT_EQ(!isEmpty(t), c.found);
}

INSTANTIATE_TEST_SUITE_P(Cases, DarkCrop,
                         ::testing::Values(DarkCase{"dark", 0, 0.65f, 2, true},
                                           DarkCase{"dark_without_boost", 0, 0.0f, 1, false},
                                           DarkCase{"bright", 255, 0.65f, 1, false},
                                           // mean 0.47: weight 0.03, still corrected (a little)
                                           DarkCase{"slightly_dark", 177, 0.65f, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output column j of the context grid is tooth when j >= edge: layer 0 reads relu(x + bias)
// of the coordinate plane, which is zero left of the edge.
struct ContextCase {
    const char* name;
    Rect r;
    bool vertical;   // the head reads the row plane instead
    int edgeCell;    // 24 or 48
    Rect context;    // what the design's margin gives
};

class RoiContextGrid : public ::testing::TestWithParam<ContextCase> {};

TEST_P(RoiContextGrid, GridCellsAreReadFromTheContextRectanglesOutput)
{
    const ContextCase& c = GetParam();
    Head head{.gain = 384, .offset = -1};
    (c.vertical ? head.y : head.x) = 1;
    head.bias = c.edgeCell == 24 ? 0.5f : 0.0f;
    const Model model = headModel(head);
    const Tooth t = wholeToothRoi(photo(200, 200), c.r, model, normalRoiPolicy);
    ASSERT_FALSE(isEmpty(t));
    EXPECT_TRUE(within(t, c.r));
    // The mask starts where the edge cell of the context grid lies in the photo.
    const double expected = c.vertical ? c.context.y + c.edgeCell * c.context.height / 96.0
                                       : c.context.x + c.edgeCell * c.context.width / 96.0;
    const int start = c.vertical ? t.box.y : t.box.x;
    EXPECT_NEAR(start, std::max(expected, double(c.vertical ? c.r.y : c.r.x)), 1.5);
    // It reaches the far side of the rectangle and spans it across.
    EXPECT_EQ(c.vertical ? t.box.y + t.box.height : t.box.x + t.box.width,
              c.vertical ? c.r.y + c.r.height : c.r.x + c.r.width);
    EXPECT_EQ(c.vertical ? t.box.width : t.box.height, c.vertical ? c.r.width : c.r.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoiContextGrid,
    ::testing::Values(ContextCase{"inside", {50, 50, 100, 100}, false, 24, {50, 50, 100, 100}},
                      ContextCase{"inside_half", {50, 50, 100, 100}, false, 48, {50, 50, 100, 100}},
                      ContextCase{"left_border", {0, 50, 100, 100}, false, 48, {-36, 50, 136, 100}},
                      ContextCase{"right_border", {100, 50, 100, 100}, false, 48, {100, 50, 136, 100}},
                      ContextCase{"top_border", {50, 0, 100, 100}, true, 48, {50, -36, 100, 136}},
                      ContextCase{"whole_photo_columns", {0, 0, 200, 200}, false, 24, {-72, -72, 344, 344}},
                      ContextCase{"whole_photo_rows", {0, 0, 200, 200}, true, 24, {-72, -72, 344, 344}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SuppressionCase {
    const char* name;
    float tooth, against, suppression, threshold;
    bool found;
};

class Suppression : public ::testing::TestWithParam<SuppressionCase> {};

TEST_P(Suppression, PositivePartOfChannelTwoCountsAgainstTheTooth)
{
    const SuppressionCase& c = GetParam();
    const Model model = headModel({.offset = c.tooth, .against = c.against});  // constant outputs
    RoiPolicy policy = normalRoiPolicy;
    policy.suppression = c.suppression;
    policy.threshold = c.threshold;
    for (const Rect r : {inner, Rect{0, 0, 150, 120}}) {  // direct and interpolated reads
        const Tooth t = wholeToothRoi(photo(400, 400), r, model, policy);
        ASSERT_EQ(!isEmpty(t), c.found) << r.x;
        if (c.found) {
            // Everything is tooth: the whole rectangle comes back.
            EXPECT_EQ(t.box.x, r.x);
            EXPECT_EQ(t.box.y, r.y);
            EXPECT_EQ(t.box.width, r.width);
            EXPECT_EQ(t.box.height, r.height);
            EXPECT_EQ(testing::setPixels(t), int64_t{r.width} * r.height);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Suppression,
                         ::testing::Values(SuppressionCase{"suppressed", 0.5f, 2.0f, 0.4f, -0.25f, false},  // 0.5 - 0.8
                                           SuppressionCase{"hard_threshold", 0.5f, 2.0f, 0.4f, -0.75f, true},
                                           SuppressionCase{"switched_off", 0.5f, 2.0f, 0.0f, -0.25f, true},
                                           SuppressionCase{"negative_part_ignored", 0.5f, -5.0f, 0.4f, -0.25f, true},
                                           SuppressionCase{"at_threshold", -0.25f, 0.0f, 0.4f, -0.25f, true},
                                           SuppressionCase{"below_threshold", -0.26f, 0.0f, 0.4f, -0.25f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A predictor whose 96 x 96 tooth logits are +1 on the cells of the blocks (inclusive
// cell ranges), then -1 again on the cells of the gaps, -1 everywhere else.
struct Cells {
    int k0, i0, k1, i1;
};

RoiPredictor cellPredictor(const std::vector<Cells>& blocks, const std::vector<Cells>& gaps = {})
{
    return [=](std::vector<float>) {
        Tensor t{1, 96, std::vector<float>(96 * 96, -1.0f)};
        const auto paint = [&t](const Cells& c, float logit) {
            for (int i = c.i0; i <= c.i1; ++i)
                for (int k = c.k0; k <= c.k1; ++k) t.data[static_cast<size_t>(i) * 96 + k] = logit;
        };
        for (const Cells& c : blocks) paint(c, 1.0f);
        for (const Cells& c : gaps) paint(c, -1.0f);
        return t;
    };
}

TEST(WholeToothRoi, AMaskPixelIsSetWhenItsValueIsExactly127Point5)
{
    // A 163 x 85 rectangle over cells 20..39 x 50..73. Mask pixel (65, 65) blends the
    // smoothed cells (38, 73) = 191, (39, 73) = 143, (38, 74) = 63 and (39, 74) = 47 with
    // the weights 0.0767 across and 0.4765 down, which come to 127.5 exactly in single
    // precision: the pixel is set, the one to its right (108) is not.
    const Rect r{100, 100, 163, 85};
    const Tooth t = wholeToothRoi(photo(400, 400), r, cellPredictor({{20, 50, 39, 73}}), normalRoiPolicy);
    ASSERT_FALSE(isEmpty(t));
    EXPECT_TRUE(contains(t, r.x + 65, r.y + 65));
    EXPECT_FALSE(contains(t, r.x + 66, r.y + 65));
    EXPECT_TRUE(contains(t, r.x + 64, r.y + 65));
    EXPECT_FALSE(contains(t, r.x + 65, r.y + 66));
}

struct GapCase {
    const char* name;
    Cells gap;        // inside the block 30..59 x 30..59, open at the block's side
    int probeK, probeI;  // a cell in the middle of the gap
};

class RoiGapClosing : public ::testing::TestWithParam<GapCase> {};

TEST_P(RoiGapClosing, ACellWideSlitIsClosedByTheCrossAcrossIt)
{
    // A slit one cell wide from the block's side: the cross's arms across the slit fill
    // it, its arms along the slit cannot. Without closing the slit's middle smooths to
    // 127 (two set rows of three either side) and stays out of the mask.
    const GapCase& c = GetParam();
    const Tooth t = wholeToothRoi(photo(400, 400), inner, cellPredictor({{30, 30, 59, 59}}, {c.gap}), normalRoiPolicy);
    ASSERT_FALSE(isEmpty(t));
    // Cell (k, i) of a 192-pixel rectangle covers pixels 2k, 2k + 1 across and 2i, 2i + 1 down.
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            EXPECT_TRUE(contains(t, inner.x + 2 * c.probeK + dx, inner.y + 2 * c.probeI + dy)) << dx << "," << dy;
    // The slit's first cell keeps a notch: nothing outside the block holds it up.
    EXPECT_FALSE(contains(t, inner.x + 2 * c.gap.k0, inner.y + 2 * c.gap.i0));
}

INSTANTIATE_TEST_SUITE_P(Cases, RoiGapClosing,
                         ::testing::Values(GapCase{"horizontal_slit", {30, 45, 44, 45}, 40, 45},
                                           GapCase{"vertical_slit", {45, 30, 45, 44}, 45, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WholeToothRoi, NonFiniteOrMissingOutputIsInvalid)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto constant = [](float tooth, float against) {
        return [=](std::vector<float>) {
            Tensor t{5, 96, std::vector<float>(5 * 96 * 96, 0.0f)};
            std::fill_n(t.data.begin(), 96 * 96, -5.0f);
            t.data[50 * 96 + 40] = tooth;
            t.data[2 * 96 * 96 + 50 * 96 + 40] = against;
            return t;
        };
    };
    const std::vector<RoiPredictor> broken = {
        constant(inf, 0), constant(-inf, 0), constant(nan, 0), constant(0, inf), constant(0, nan),
        [](std::vector<float>) { return Tensor{}; },
        [](std::vector<float>) { return Tensor{0, 96, {}}; },
        [](std::vector<float>) { return Tensor{5, 96, std::vector<float>(7)}; }};
    for (const Rect r : {inner, Rect{0, 0, 150, 120}}) {
        for (const RoiPredictor& predict : broken) {
            try {
                wholeToothRoi(photo(400, 400), r, predict, normalRoiPolicy);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "invalid ROI output");
            }
        }
    }
}

TEST(WholeToothRoi, OverflowingModelIsInvalidOutput)
{
    // Finite weights whose product overflows to infinity in the last layer.
    Image image = photo(400, 400);
    paintCells(image, inner, 0, 0, 95, 95, 255);
    const Model model = headModel({.red = 1, .bias = 3e38f, .gain = 3e38f});
    EXPECT_THROW(wholeToothRoi(image, inner, model, normalRoiPolicy), std::runtime_error);
}

TEST(WholeToothRoi, ModelErrorsArePassedOn)
{
    const RoiPredictor failing = [](std::vector<float>) -> Tensor { throw std::runtime_error("invalid input tensor"); };
    try {
        wholeToothRoi(photo(100, 100), Rect{10, 10, 50, 50}, failing, normalRoiPolicy);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid input tensor");
    }
}

TEST(WholeToothRoi, RectangleReachingOutsideThePhotoIsClippedToIt)
{
    const Model model = headModel({.offset = 1});  // tooth everywhere
    const Tooth t = wholeToothRoi(photo(200, 150), Rect{150, -20, 100, 60}, model, normalRoiPolicy);
    EXPECT_EQ(t.box.x, 150);
    EXPECT_EQ(t.box.y, 0);
    EXPECT_EQ(t.box.width, 50);
    EXPECT_EQ(t.box.height, 40);
    EXPECT_TRUE(isEmpty(wholeToothRoi(photo(200, 150), Rect{200, 0, 30, 30}, model, normalRoiPolicy)));
}

TEST(WholeToothRoi, NothingAboveTheThresholdGivesTheDefaultTooth)
{
    const Model model = headModel({.offset = -3});
    const Tooth t = wholeToothRoi(photo(300, 300), Rect{20, 30, 100, 80}, model, hardToothRoiPolicy);
    EXPECT_TRUE(isEmpty(t));
    EXPECT_EQ(t.box.x, 0);
    EXPECT_TRUE(t.mask.empty());
    EXPECT_EQ(t.confidence, -1.0f);
}

}  // namespace
}  // namespace qln
