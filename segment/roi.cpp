#include "segment/roi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "segment/consolidate.h"
#include "segment/mask_scan.h"

namespace qln {
namespace {

constexpr int inputSize = 192;

// An output the rest of the pipeline can index: at least one channel of a positive size.
void checkOutput(const Tensor& out)
{
    if (out.channels < 1 || out.size < 1 ||
        out.data.size() != static_cast<size_t>(out.channels) * static_cast<size_t>(out.size) * out.size)
        throw std::runtime_error("invalid ROI output");
}

// Bilinear read position of one sample: clamped into [0, s - 1], the second index
// one further but not past the edge.
struct Tap {
    int first = 0;
    int second = 0;
    float weight = 0.0f;
};

inline Tap tapAt(float f, int s)
{
    if (f < 0.0f) f = 0.0f;
    f = std::min(f, static_cast<float>(s - 1));
    Tap tap;
    tap.first = static_cast<int>(f);
    tap.second = std::min(tap.first + 1, s - 1);
    tap.weight = f - static_cast<float>(tap.first);
    return tap;
}

inline float bilinear(const float* plane, int s, const Tap& x, const Tap& y)
{
    const float* upper = plane + static_cast<size_t>(y.first) * s;
    const float* lower = plane + static_cast<size_t>(y.second) * s;
    return (upper[x.first] * (1.0f - x.weight) + upper[x.second] * x.weight) * (1.0f - y.weight) +
           (lower[x.first] * (1.0f - x.weight) + lower[x.second] * x.weight) * y.weight;
}

// The model output, blended with a run on a brightened copy when the crop is dark.
Tensor runModel(std::vector<float> input, const RoiPredictor& predict, const RoiPolicy& policy)
{
    // The mean is taken first so that a bright crop's input can be handed over without a copy.
    float g = 0.0f;
    if (policy.darkBoost > 0.0f) {
        double total = 0.0;
        for (const float v : input) total += static_cast<double>(v);
        const double mean = total / static_cast<double>(input.size());
        const float weight = static_cast<float>(std::clamp((0.48 - mean) / 0.3, 0.0, 1.0));
        g = policy.darkBoost * weight;
    }
    if (!(g > 0.001f)) {
        Tensor out = predict(std::move(input));
        checkOutput(out);
        return out;
    }

    Tensor out = predict(input);
    checkOutput(out);
    const double exponent = static_cast<double>(0.56f);
    for (float& v : input) v = static_cast<float>(std::pow(static_cast<double>(v), exponent));
    const Tensor bright = predict(std::move(input));
    checkOutput(bright);
    if (bright.channels != out.channels || bright.size != out.size) throw std::runtime_error("invalid ROI output");
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = out.data[i] + (bright.data[i] - out.data[i]) * g;
    return out;
}

// Cells of R whose combined logit reaches the threshold (255), read from the output
// over C directly when C is R, else interpolated at each cell's centre.
std::vector<uint8_t> thresholdGrid(const Tensor& out, Rect r, Rect c, const RoiPolicy& policy)
{
    const int s = out.size;
    const size_t plane = static_cast<size_t>(s) * s;
    const float* tooth = out.data.data();
    const float* against = out.channels > 2 ? out.data.data() + 2 * plane : nullptr;
    const bool suppress = policy.suppression > 0.0f && against != nullptr;
    const bool direct = r.x == c.x && r.y == c.y && r.width == c.width && r.height == c.height;

    std::vector<Tap> columns(static_cast<size_t>(s)), rows(static_cast<size_t>(s));
    if (!direct) {
        const float grid = static_cast<float>(s);
        for (int k = 0; k < s; ++k) {
            const float centreX = static_cast<float>(r.x - c.x) +
                                  (static_cast<float>(k) + 0.5f) * static_cast<float>(r.width) / grid;
            const float centreY = static_cast<float>(r.y - c.y) +
                                  (static_cast<float>(k) + 0.5f) * static_cast<float>(r.height) / grid;
            columns[static_cast<size_t>(k)] = tapAt(centreX * grid / static_cast<float>(c.width) - 0.5f, s);
            rows[static_cast<size_t>(k)] = tapAt(centreY * grid / static_cast<float>(c.height) - 0.5f, s);
        }
    }

    std::vector<uint8_t> cells(plane);
    for (int i = 0; i < s; ++i) {
        for (int k = 0; k < s; ++k) {
            const size_t at = static_cast<size_t>(i) * s + k;
            float logit;
            if (direct) {
                logit = tooth[at];
                if (suppress) logit = logit - std::max(against[at], 0.0f) * policy.suppression;
            } else {
                const Tap& x = columns[static_cast<size_t>(k)];
                const Tap& y = rows[static_cast<size_t>(i)];
                logit = bilinear(tooth, s, x, y);
                if (suppress) logit = logit - std::max(bilinear(against, s, x, y), 0.0f) * policy.suppression;
            }
            if (!std::isfinite(logit)) throw std::runtime_error("invalid ROI output");
            cells[at] = logit >= policy.threshold ? 255 : 0;
        }
    }
    return cells;
}

// Closing with the five-cell cross; cells outside the grid repeat the nearest border cell.
std::vector<uint8_t> closeGaps(const std::vector<uint8_t>& cells, int s)
{
    const auto cross = [s](const std::vector<uint8_t>& in, bool dilate) {
        std::vector<uint8_t> out(in.size());
        for (int y = 0; y < s; ++y) {
            const uint8_t* row = in.data() + static_cast<size_t>(y) * s;
            const uint8_t* up = in.data() + static_cast<size_t>(std::max(y - 1, 0)) * s;
            const uint8_t* down = in.data() + static_cast<size_t>(std::min(y + 1, s - 1)) * s;
            for (int x = 0; x < s; ++x) {
                const bool l = row[std::max(x - 1, 0)] != 0, r = row[std::min(x + 1, s - 1)] != 0;
                const bool c = row[x] != 0, u = up[x] != 0, d = down[x] != 0;
                const bool set = dilate ? (c || l || r || u || d) : (c && l && r && u && d);
                out[static_cast<size_t>(y) * s + x] = set ? 255 : 0;
            }
        }
        return out;
    };
    return cross(cross(cells, true), false);
}

// The kept part on a cleared grid, filtered with the 3 x 3 binomial kernel in integers
// (border cells repeated): values 0 to 255.
std::vector<float> smoothPart(const Tooth& part, int s)
{
    std::vector<int> grid(static_cast<size_t>(s) * s, 0);
    for (int row = 0; row < part.box.height; ++row)
        for (int col = 0; col < part.box.width; ++col)
            if (part.mask[static_cast<size_t>(row) * part.box.width + col] != 0)
                grid[static_cast<size_t>(part.box.y + row) * s + part.box.x + col] = 255;

    std::vector<float> smooth(grid.size());
    for (int y = 0; y < s; ++y) {
        const int* rows[3] = {grid.data() + static_cast<size_t>(std::max(y - 1, 0)) * s,
                              grid.data() + static_cast<size_t>(y) * s,
                              grid.data() + static_cast<size_t>(std::min(y + 1, s - 1)) * s};
        for (int x = 0; x < s; ++x) {
            const int l = std::max(x - 1, 0), r = std::min(x + 1, s - 1);
            const int sum = (rows[0][l] + 2 * rows[0][x] + rows[0][r]) + 2 * (rows[1][l] + 2 * rows[1][x] + rows[1][r]) +
                            (rows[2][l] + 2 * rows[2][x] + rows[2][r]);
            smooth[static_cast<size_t>(y) * s + x] = static_cast<float>(sum / 16);
        }
    }
    return smooth;
}

// The smoothed grid scaled to R's pixels: set where the bilinear value is at least 127.5.
Tooth scaleToRect(const std::vector<float>& smooth, int s, Rect r)
{
    const float grid = static_cast<float>(s);
    const size_t width = static_cast<size_t>(r.width);
    std::vector<Tap> columns(width);
    for (size_t c = 0; c < width; ++c)
        columns[c] = tapAt((static_cast<float>(c) + 0.5f) * grid / static_cast<float>(r.width) - 0.5f, s);
    // The horizontal blend of every grid row at every mask column, as the bilinear formula
    // computes it first; each mask row then only blends two of these rows.
    std::vector<float> across(static_cast<size_t>(s) * width);
    for (int k = 0; k < s; ++k) {
        const float* row = smooth.data() + static_cast<size_t>(k) * s;
        float* out = across.data() + static_cast<size_t>(k) * width;
        for (size_t c = 0; c < width; ++c)
            out[c] = row[columns[c].first] * (1.0f - columns[c].weight) + row[columns[c].second] * columns[c].weight;
    }

    Tooth tooth;
    tooth.box = r;
    tooth.mask.resize(width * static_cast<size_t>(r.height));
    for (int row = 0; row < r.height; ++row) {
        const Tap y = tapAt((static_cast<float>(row) + 0.5f) * grid / static_cast<float>(r.height) - 0.5f, s);
        const float* upper = across.data() + static_cast<size_t>(y.first) * width;
        const float* lower = across.data() + static_cast<size_t>(y.second) * width;
        const float keepUpper = 1.0f - y.weight, keepLower = y.weight;
        uint8_t* line = tooth.mask.data() + static_cast<size_t>(row) * width;
        for (size_t c = 0; c < width; ++c) line[c] = upper[c] * keepUpper + lower[c] * keepLower >= 127.5f ? 255 : 0;
    }
    return tooth;
}

}  // namespace

Rect roiContext(Rect rect, int imageWidth, int imageHeight, float margin)
{
    // A negative margin would shrink the context below the rectangle itself.
    const int32_t mx = std::max<int32_t>(0, static_cast<int32_t>(std::lround(static_cast<float>(rect.width) * margin)));
    const int32_t my = std::max<int32_t>(0, static_cast<int32_t>(std::lround(static_cast<float>(rect.height) * margin)));
    Rect context = rect;
    if (rect.x == 0) {
        context.x -= mx;
        context.width += mx;
    }
    if (int64_t{rect.x} + rect.width == imageWidth) context.width += mx;
    if (rect.y == 0) {
        context.y -= my;
        context.height += my;
    }
    if (int64_t{rect.y} + rect.height == imageHeight) context.height += my;
    return context;
}

Tooth wholeToothRoi(const Image& image, Rect rect, const RoiPredictor& predict, const RoiPolicy& policy)
{
    // The caller clips; clipping again keeps the result inside the photo whatever it passes.
    const int64_t left = std::max<int64_t>(rect.x, 0), top = std::max<int64_t>(rect.y, 0);
    const int64_t right = std::min<int64_t>(image.width, int64_t{rect.x} + rect.width);
    const int64_t bottom = std::min<int64_t>(image.height, int64_t{rect.y} + rect.height);
    if (right <= left || bottom <= top) return Tooth{};
    rect = Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                static_cast<int32_t>(bottom - top)};
    const Rect context = roiContext(rect, image.width, image.height, policy.margin);
    const Tensor out = runModel(roiRGB(image, context, inputSize), predict, policy);
    const int s = out.size;

    const std::vector<uint8_t> cells = closeGaps(thresholdGrid(out, rect, context, policy), s);
    Tooth part;
    part.box = Rect{0, 0, s, s};
    part.mask = cells;
    solidify(part, true);
    if (isEmpty(part)) return Tooth{};

    // A divisor of 0 or less sets no minimum rather than dividing by it.
    const uint64_t minimum =
        policy.minAreaDivisor > 0 ? static_cast<uint64_t>(s) * s / static_cast<uint64_t>(policy.minAreaDivisor) : 0;
    if (detail::countNonzero(part.mask.data(), part.mask.size()) < minimum) return Tooth{};

    Tooth tooth = scaleToRect(smoothPart(part, s), s, rect);
    solidify(tooth, true);
    return tooth;
}

Tooth wholeToothRoi(const Image& image, Rect rect, const Model& model, const RoiPolicy& policy)
{
    const RoiPredictor predict = [&model](std::vector<float> input) { return model.predictRGB(std::move(input)); };
    return wholeToothRoi(image, rect, predict, policy);
}

Tooth wholeToothRoi(const Image& image, Rect rect, const Network& network, const RoiPolicy& policy)
{
    const RoiPredictor predict = [&network](std::vector<float> input) { return network.predictRGB(std::move(input)); };
    return wholeToothRoi(image, rect, predict, policy);
}

}  // namespace qln
