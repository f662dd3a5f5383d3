// The scoring rules behind quillon-eval's figures: one-to-one matching at IoU 0.5,
// the grid ceiling, outline filling at pixel centres, reproducible jittered rectangles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/image_io.h"
#include "tools/eval/eval_data.h"
#include "tools/eval/eval_metrics.h"
#include "tools/eval/eval_roi.h"

using namespace qln;
using namespace qln::eval;

namespace {

LabelMap mapOf(int32_t w, int32_t h, const std::vector<std::pair<Rect, int32_t>>& blocks)
{
    LabelMap m{w, h, 0, std::vector<int32_t>(static_cast<size_t>(w) * h, 0)};
    for (const auto& [r, v] : blocks) {
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x) m.ids[static_cast<size_t>(y) * w + x] = v;
        m.count = std::max(m.count, v);
    }
    return m;
}

}  // namespace

TEST(EvalScoring, MatchingIsOneToOneAboveHalfIou)
{
    // Truth: two teeth of 10 x 10. Prediction: the first found exactly, the second split
    // into halves (IoU 0.5 each, which is not a match), plus one stray object.
    const LabelMap truth = mapOf(40, 20, {{{0, 0, 10, 10}, 1}, {{20, 0, 10, 10}, 2}});
    const LabelMap pred = mapOf(40, 20, {{{0, 0, 10, 10}, 1}, {{20, 0, 5, 10}, 2}, {{25, 0, 5, 10}, 3}, {{35, 15, 2, 2}, 4}});
    const MatchTotals m = matchInstances(truth, pred);
    EXPECT_EQ(m.truePositives, 1);
    EXPECT_EQ(m.falsePositives, 3);
    EXPECT_EQ(m.falseNegatives, 1);
    EXPECT_DOUBLE_EQ(m.meanMatchedIou(), 1.0);
    EXPECT_DOUBLE_EQ(m.f1(), 2.0 / (2 + 3 + 1));
    EXPECT_DOUBLE_EQ(m.panopticQuality(), 1.0 / (1 + 1.5 + 0.5));
}

TEST(EvalScoring, ObjectsBecomeOneLabelEach)
{
    Tooth a;
    a.box = {2, 3, 2, 2};
    a.mask = {255, 0, 255, 255};
    Tooth empty;
    const LabelMap m = objectsToLabels({a, empty}, 6, 6);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(m.ids[3 * 6 + 2], 1);
    EXPECT_EQ(m.ids[3 * 6 + 3], 0);
    EXPECT_EQ(m.ids[4 * 6 + 3], 1);
    EXPECT_DOUBLE_EQ(objectIou(a, mapOf(6, 6, {{{2, 3, 2, 2}, 1}}), 1), 3.0 / 4.0);
    EXPECT_DOUBLE_EQ(objectIou(empty, mapOf(6, 6, {{{2, 3, 2, 2}, 1}}), 1), 0.0);
}

TEST(EvalScoring, GridCeilingKeepsWhatTheGridCanShow)
{
    // On a 96 x 96 photo every cell is one pixel: the ceiling is the truth itself.
    const LabelMap exact = mapOf(96, 96, {{{10, 10, 7, 9}, 1}, {{40, 50, 3, 3}, 2}});
    EXPECT_EQ(gridCeiling(exact, 96).ids, exact.ids);
    // On 192 x 192 a cell is 2 x 2 pixels: a 1-pixel-wide tooth loses every cell to the
    // background it shares them with, and a tooth on cell boundaries survives whole.
    const LabelMap fine = mapOf(192, 192, {{{11, 0, 1, 192}, 1}, {{100, 100, 20, 20}, 2}});
    const MatchTotals m = matchInstances(fine, gridCeiling(fine, 96));
    EXPECT_EQ(m.truePositives, 1);
    EXPECT_EQ(m.falseNegatives, 1);
    EXPECT_DOUBLE_EQ(m.matchedIou, 1.0);
}

TEST(EvalScoring, OutlinesFillAtPixelCentres)
{
    std::vector<int32_t> ids(10 * 10, 0);
    // The square from (2, 2) to (5, 5) covers the centres of pixels 2..4 in both axes.
    fillOutline({{2, 2}, {5, 2}, {5, 5}, {2, 5}}, 10, 10, ids, 7);
    int count = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            EXPECT_EQ(ids[y * 10 + x], inside ? 7 : 0) << x << "," << y;
            count += ids[y * 10 + x] != 0;
        }
    EXPECT_EQ(count, 9);
    // An outline reaching the far edges fills to the border and no further.
    std::vector<int32_t> edge(4 * 3, 0);
    fillOutline({{0, 0}, {4, 0}, {4, 3}, {0, 3}}, 4, 3, edge, 1);
    EXPECT_EQ(std::count(edge.begin(), edge.end(), 1), 12);
}

TEST(EvalScoring, JitteredRectanglesAreReproducibleAndUsable)
{
    const Rect box{100, 50, 40, 60};
    std::mt19937 a(11), b(11);
    for (int k = 0; k < 200; ++k) {
        const Rect r = jitteredRect(box, 160, 120, 0.15, a);
        const Rect s = jitteredRect(box, 160, 120, 0.15, b);
        EXPECT_EQ(r.x, s.x);
        EXPECT_EQ(r.width, s.width);
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, 160);
        EXPECT_LE(r.y + r.height, 120);
        EXPECT_GE(r.width, 4);
        EXPECT_GE(r.height, 4);
        EXPECT_LE(std::abs(r.x - box.x), 6);  // 15 % of 40, rounded
    }
    // A tiny box at the corner is grown to the 4 x 4 the rectangle tool requires.
    const Rect tiny = usableRect(Rect{158, 119, 1, 1}, 160, 120);
    EXPECT_EQ(tiny.x, 155);
    EXPECT_EQ(tiny.y, 116);
    EXPECT_EQ(tiny.width, 4);
    EXPECT_EQ(tiny.height, 4);
}

TEST(EvalScoring, LabelMapsKeepBackgroundAndRenumberTeeth)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qln-eval-labels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Label values 0 (background), 7 and 9 on a 6 x 4 map, written as an opaque grey PNG.
    Image labels{6, 4, PixelBytes(6 * 4 * 4, 255)};
    const uint8_t values[4][6] = {{0, 0, 7, 7, 0, 0}, {0, 7, 7, 0, 9, 0}, {0, 0, 0, 0, 9, 9}, {0, 0, 0, 0, 0, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c) labels.pixels[(y * 6 + x) * 4 + c] = values[y][x];
    Sample png;
    png.id = "labels";
    png.labels = dir / "labels.png";
    writeImage(png.labels, labels, false, 90);
    const LabelMap m = readLabels(png, 6, 4);
    EXPECT_EQ(m.count, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(m.ids[y * 6 + x], values[y][x] == 0 ? 0 : values[y][x] == 7 ? 1 : 2) << x << "," << y;
    EXPECT_THROW(readLabels(png, 6, 5), std::runtime_error);

    // Outlines: two squares, the second drawn over the first's corner; background stays 0.
    Sample outlines;
    outlines.id = "outlines";
    outlines.outlines = true;
    outlines.labels = dir / "outlines.txt";
    std::ofstream(outlines.labels) << "2\n4 0 0 3 0 3 3 0 3\n4 2 2 5 2 5 4 2 4\n";
    const LabelMap o = readLabels(outlines, 6, 4);
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.ids[0], 1);
    EXPECT_EQ(o.ids[2 * 6 + 2], 2);
    EXPECT_EQ(o.ids[3 * 6 + 0], 0);
    EXPECT_EQ(o.ids[0 * 6 + 5], 0);
    std::filesystem::remove_all(dir);
}
