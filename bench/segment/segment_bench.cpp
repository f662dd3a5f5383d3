// Speed of the mask primitives, the proposal decoder and rectangle segmentation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "model/model.h"
#include "model/model_save.h"
#include "segment/consolidate.h"
#include "segment/mask_edit.h"
#include "segment/proposals.h"
#include "segment/roi.h"

namespace {

using namespace qln;

// Writes value into a disc given in mask coordinates, not photo ones: t.box.x and t.box.y are
// ignored. The loop bounds are clamped to the box, so a disc may hang over any border; a value of
// 0 cuts a hole.
void paintDisc(Tooth& t, int cx, int cy, int r, uint8_t value)
{
    for (int y = std::max(cy - r, 0); y <= std::min(cy + r, t.box.height - 1); ++y)
        for (int x = std::max(cx - r, 0); x <= std::min(cx + r, t.box.width - 1); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                t.mask[static_cast<size_t>(y) * t.box.width + x] = value;
}

// A 2000 x 2000 mask: one large part with holes over the centre, a few smaller parts and specks.
Tooth cluttered()
{
    Tooth t;
    t.box = Rect{0, 0, 2000, 2000};
    t.mask.assign(2000 * 2000, 0);
    paintDisc(t, 1000, 1000, 800, 255);
    // Painted after the large disc, since the last write to a pixel wins; in the other order the
    // holes would be filled again.
    for (const auto& [x, y, r] : std::vector<std::array<int, 3>>{{800, 900, 60}, {1200, 1100, 90}, {1000, 1400, 40},
                                                                  {1300, 700, 70}, {700, 1300, 50}})
        paintDisc(t, x, y, r, 0);
    paintDisc(t, 150, 150, 100, 255);
    paintDisc(t, 1850, 1850, 120, 255);
    paintDisc(t, 1850, 150, 80, 255);
    // The fixed seed repeats the same specks on every run. Radius 2 gives 13 pixels away from the
    // border, and a speck may also land on the large part or in a hole.
    std::mt19937 random(7);
    for (int k = 0; k < 200; ++k) paintDisc(t, random() % 2000, random() % 2000, 2, 255);
    return t;
}

void BM_Solidify(benchmark::State& state)
{
    const Tooth source = cluttered();
    Tooth t;
    for (auto _ : state) {
        state.PauseTiming();
        t = source;  // reuses the mask's storage: only solidify is timed
        state.ResumeTiming();
        solidify(t, true);
        benchmark::DoNotOptimize(t.mask.data());
    }
}
BENCHMARK(BM_Solidify)->Unit(benchmark::kMillisecond);

// A filled ellipse touching all four sides of its box. Pixels are tested at their centres: at
// width 400, column 0 has dx = (0.5 - 200) / 200 = -0.9975, so it is set only in rows near the
// middle.
Tooth disc(int x, int y, int width, int height)
{
    Tooth t;
    t.box = Rect{x, y, width, height};
    t.mask.assign(static_cast<size_t>(width) * height, 0);
    const double rx = width / 2.0, ry = height / 2.0;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double dx = (c + 0.5 - rx) / rx, dy = (r + 0.5 - ry) / ry;
            if (dx * dx + dy * dy <= 1.0) t.mask[static_cast<size_t>(r) * width + c] = 255;
        }
    return t;
}

void BM_RespectConfirmedNeighbors(benchmark::State& state)
{
    // A 400 x 500 candidate among 32 reviewed teeth, the nearest ones overlapping its edge.
    std::vector<Tooth> teeth;
    for (int k = 0; k < 32; ++k) {
        // Eight columns by four rows. The steps of 330 and 450 are smaller than the 400 x 500
        // boxes, so adjacent boxes overlap; k = 20 lands at (900, 1000), and the first column
        // starts at -420, left of the origin.
        Tooth n = disc(900 + (k % 8 - 4) * 330, 1000 + (k / 8 - 2) * 450, 400, 500);
        n.reviewed = true;
        teeth.push_back(std::move(n));
    }
    const Tooth source = disc(880, 980, 400, 500);
    bool changed = false;
    Tooth t;
    for (auto _ : state) {
        state.PauseTiming();
        // Each timed call starts from the same candidate, not from the result of the call before;
        // the copy stays outside the timing.
        t = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(respectConfirmedNeighbors(t, teeth, -1, &changed, true));
    }
    state.counters["changed"] = changed;
}
BENCHMARK(BM_RespectConfirmedNeighbors)->Unit(benchmark::kMillisecond);

// A model output of 28 teeth in two arches of 14 on a 96 grid: each tooth a blob of
// foreground with a dense body, a centre peak and offsets pointing at its centre.
Tensor twentyEightTeeth()
{
    const int s = 96;
    Tensor out{5, s, std::vector<float>(5 * s * s, 0.0f)};
    // Planar layout, channel by channel and row by row: at(1, 2, 3) is element (1 * 96 + 3) * 96 +
    // 2 = 9506.
    const auto at = [&](int c, int x, int y) -> float& { return out.data[(static_cast<size_t>(c) * s + y) * s + x]; };
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) at(0, x, y) = at(1, x, y) = at(2, x, y) = -6.0f;
    for (int k = 0; k < 28; ++k) {
        // Centres run from x = 8 to 86 in steps of 6, the width of a blob, so neighbours touch
        // without sharing a cell: k = 0 fills columns 5 to 10, k = 1 columns 11 to 16.
        const int cx = 5 + (k % 14) * 6 + 3, cy = k < 14 ? 28 : 68;
        for (int y = cy - 14; y <= cy + 14; ++y)
            for (int x = cx - 3; x <= cx + 2; ++x) {
                // 0 at the centre and about 1.41 at the far corner. Channel 0 thus falls from 4 to
                // about -0.24, while channel 1 crosses zero at d = 2/3 and channel 2 already at
                // 0.375, which nests their positive areas.
                const float d = std::hypot((x - cx) / 3.0f, (y - cy) / 14.0f);
                at(0, x, y) = 4.0f - 3.0f * d;
                at(1, x, y) = 2.0f - 3.0f * d;
                at(2, x, y) = 3.0f - 8.0f * d;
                // Offsets are fractions of the grid side: three cells left of the centre gives 3 /
                // 96 = 0.03125.
                at(3, x, y) = static_cast<float>(cx - x) / s;
                at(4, x, y) = static_cast<float>(cy - y) / s;
            }
    }
    return out;
}

void BM_Proposals(benchmark::State& state)
{
    Image photo{4000, 3000, qln::PixelBytes(static_cast<size_t>(4000) * 3000 * 4, 128)};
    const Tensor out = twentyEightTeeth();
    size_t objects = 0;
    for (auto _ : state) {
        // Built inside the loop, so releasing the result is timed along with decoding it.
        const std::vector<Tooth> teeth = proposals(photo, out);
        objects = teeth.size();
        benchmark::DoNotOptimize(teeth.data());
    }
    state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_Proposals)->Unit(benchmark::kMillisecond);

void BM_ResizedRGB(benchmark::State& state)
{
    Image photo{4000, 3000, qln::PixelBytes(static_cast<size_t>(4000) * 3000 * 4, 200)};
    for (auto _ : state) benchmark::DoNotOptimize(resizedRGB(photo, 192).data());
}
BENCHMARK(BM_ResizedRGB)->Unit(benchmark::kMillisecond);

void BM_BrushDab(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    Tooth t = disc(0, 0, 1000, 1000);
    // Alternating add and erase gives the dabs after the first pixels to change without restoring
    // the mask; the first one adds where the disc is already filled.
    bool add = true;
    for (auto _ : state) {
        brush(t, {500, 500}, radius, add, 1000, 1000);
        add = !add;
        benchmark::DoNotOptimize(t.mask.data());
    }
}
BENCHMARK(BM_BrushDab)->Arg(18)->Arg(300)->Unit(benchmark::kMicrosecond);

// A dab over the object's edge: the box grows, so the mask is reallocated and copied.
void BM_BrushDabGrowingBox(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    const Tooth source = disc(500, 500, 1000, 1000);
    Tooth t;
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the small box, as a dab on an already grown one would have nothing left to
        // extend.
        t = source;
        state.ResumeTiming();
        // x = 1500 is the first column past the box, which spans 500 to 1499, so about half of the
        // dab lies outside; even radius 300 stays within the 3000 x 3000 canvas.
        brush(t, {500 + 1000, 1000}, radius, true, 3000, 3000);
        benchmark::DoNotOptimize(t.mask.data());
    }
}
BENCHMARK(BM_BrushDabGrowingBox)->Arg(18)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_Polygon(benchmark::State& state)
{
    // An ellipse of 400 points around (600, 600), from (900, 600) through (600, 1050). The first
    // point is not repeated at the end.
    std::vector<Point> outline;
    for (int k = 0; k < 400; ++k) {
        const double a = 2 * 3.14159265358979 * k / 400;
        outline.push_back({static_cast<int>(600 + 300 * std::cos(a)), static_cast<int>(600 + 450 * std::sin(a))});
    }
    for (auto _ : state) benchmark::DoNotOptimize(polygon(outline, 2000, 2000).mask.data());
}
BENCHMARK(BM_Polygon)->Unit(benchmark::kMillisecond);

// A rectangle model with weights like a trained one's (about 1 / sqrt(fan-in)).
Model randomRoiModel()
{
    // Inputs, outputs, kernel side and a fourth layer parameter. The inputs 72, 48 and 32 equal
    // the previous outputs plus those of an earlier layer (40 + 32, 28 + 20, 20 + 12), so these
    // counts must change together.
    const int shapes[8][4] = {{5, 12, 3, 2},  {12, 20, 3, 2}, {20, 32, 3, 2}, {32, 40, 3, 2},
                              {72, 28, 3, 1}, {48, 20, 3, 1}, {32, 16, 3, 1}, {16, 5, 1, 1}};
    std::mt19937 random(11);
    std::vector<Layer> layers;
    for (const auto& s : shapes) {
        Layer layer{s[0], s[1], s[2], s[3], {}, {}};
        // A uniform range of +-a has deviation a / sqrt(3), and 1.7 is close to sqrt(3). The first
        // layer has fan-in 3 * 3 * 5 = 45 and a scale of about 0.25.
        const float scale = 1.7f / std::sqrt(static_cast<float>(s[2] * s[2] * s[0]));
        std::uniform_real_distribution<float> weight(-scale, scale), bias(-0.2f, 0.2f);
        layer.weights.resize(static_cast<size_t>(s[0]) * s[1] * s[2] * s[2]);
        for (float& w : layer.weights) w = weight(random);
        for (int o = 0; o < s[1]; ++o) layer.bias.push_back(bias(random));
        layers.push_back(std::move(layer));
    }
    // Index 7 is the last row of shapes and has to follow it when layers are added or removed.
    layers[7].bias[0] = 1.0f;  // lean towards tooth so that the whole pipeline runs
    // The model is built by saving and loading through memory, which needs no temporary file.
    std::stringstream file;
    saveModel(file, layers, true);
    return Model(file);
}

Image brightPhoto()
{
    Image photo{1600, 1200, {}};
    photo.pixels.resize(static_cast<size_t>(1600) * 1200 * 4);
    std::mt19937 random(5);
    // Every fourth byte is alpha and stays opaque; the colour bytes vary from 170 to 229.
    for (size_t i = 0; i < photo.pixels.size(); ++i)
        photo.pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(170 + random() % 60);
    return photo;
}

// Lies wholly inside the 1600 x 1200 photo, ending at (900, 820). The three benchmarks below share
// it, so their times refer to the same region.
const Rect toothRect{600, 400, 300, 420};

void BM_PredictRGB(benchmark::State& state)
{
    const Model model = randomRoiModel();
    const Image photo = brightPhoto();
    // Prepared before the loop, so that only the prediction is timed.
    const std::vector<float> input = roiRGB(photo, toothRect, 192);
    for (auto _ : state) benchmark::DoNotOptimize(model.predictRGB(input).data.data());
}
BENCHMARK(BM_PredictRGB)->Unit(benchmark::kMillisecond);

void BM_WholeToothRoiBrightCrop(benchmark::State& state)
{
    const Model model = randomRoiModel();
    const Image photo = brightPhoto();
    int64_t pixels = 0;
    for (auto _ : state) {
        const Tooth t = wholeToothRoi(photo, toothRect, model, normalRoiPolicy);
        pixels = static_cast<int64_t>(t.mask.size());
        benchmark::DoNotOptimize(t.mask.data());
    }
    // The mask size of the last iteration, which shows whether the pipeline delivered an object.
    state.counters["maskBytes"] = static_cast<double>(pixels);
}
BENCHMARK(BM_WholeToothRoiBrightCrop)->Unit(benchmark::kMillisecond);

// Both runs alternate within one loop, so that the ratio holds under a changing machine load.
void BM_WholeToothRoiOverPredictRGB(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const Model model = randomRoiModel();
    const Image photo = brightPhoto();
    const std::vector<float> input = roiRGB(photo, toothRect, 192);
    double whole = 0, predict = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(wholeToothRoi(photo, toothRect, model, normalRoiPolicy).mask.data());
        // One reading ends the first interval and starts the second, leaving no gap between them.
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(model.predictRGB(input).data.data());
        const auto t2 = Clock::now();
        whole += std::chrono::duration<double>(t1 - t0).count();
        predict += std::chrono::duration<double>(t2 - t1).count();
    }
    // A ratio of the summed times, so slower iterations weigh more; 1.2 would mean that the whole
    // call takes 20 % longer than one bare prediction.
    state.counters["ratio"] = whole / predict;
}
BENCHMARK(BM_WholeToothRoiOverPredictRGB)->Unit(benchmark::kMillisecond);

}  // namespace
