// Running a described network: the maps in the bordered pixel-major layout of
// graph_kernels.h, each released after its last reader, the convolutions by the chosen
// vector path and everything else in plain loops that every path shares.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "model/conv_engine.h"
#include "model/graph.h"
#include "model/graph_kernels.h"
#include "model/half_float.h"

namespace qln::detail {
namespace {

// Side of the square input map. graphPredictWith accepts exactly 3 x 192 x 192 = 110592 values.
constexpr int32_t inputSize = 192;

// A map with its one-pixel zero border.
struct Bordered {
    int32_t channels = 0;
    int32_t size = 0;
    std::vector<float> data;

    Bordered() = default;
    // Zeroes the border together with the interior. The operations below write interior pixels, or
    // in add sum two zero borders, so the border stays zero and convolutions can read it as
    // padding. Three channels at size 192 take 194 x 194 x 3 = 112908 floats.
    Bordered(int32_t c, int32_t n)
        : channels(c), size(n), data(static_cast<size_t>(n + 2) * (n + 2) * c, 0.0f) {}
    // Coordinates count from the first interior pixel, so -1 and size address the border:
    // pixel(-1, -1) is the start of data.
    float* pixel(int32_t y, int32_t x) { return data.data() + (static_cast<size_t>(y + 1) * (size + 2) + x + 1) * channels; }
    const float* pixel(int32_t y, int32_t x) const
    {
        return data.data() + (static_cast<size_t>(y + 1) * (size + 2) + x + 1) * channels;
    }
};

// The defining form of graph.h's convolution, which every vector kernel reproduces.
void convScalar(const GraphConvJob& job)
{
    const int32_t k = job.kernel;
    // Source rows and columns count the border. A 3-wide window for output 0 starts on the border
    // (0) and is centred on the first real pixel (1); a 1-wide window has to start at 1 itself.
    const int32_t shift = k == 3 ? 0 : 1;
    const size_t pitch = static_cast<size_t>(job.inSize) + 2;
    const size_t outPitch = static_cast<size_t>(job.outSize) + 2;
    const size_t taps = static_cast<size_t>(k) * k * job.inChannels;
    const int32_t firstChannels = job.inChannels - job.secondChannels;
    for (int32_t y = 0; y < job.outSize; ++y) {
        for (int32_t x = 0; x < job.outSize; ++x) {
            const size_t pixel = ((y + 1) * outPitch + x + 1) * job.outChannels;
            for (int32_t o = job.firstChannel; o < job.endChannel; ++o) {
                // Weights lie in blocks of graphChannelBlock output channels: by block, then by
                // tap, then by channel within the block. Successive taps of one output are
                // therefore graphChannelBlock apart. If a block held 8 channels, output 9 with no
                // block offset would start at 1 x taps x 8 + 1.
                const size_t first = static_cast<size_t>(o / graphChannelBlock - job.weightBlockOffset) * taps *
                                         graphChannelBlock + o % graphChannelBlock;
                // The sum starts from the bias and takes the taps by row, column and input
                // channel. Float addition is not associative, so another order could change the
                // last bits.
                float sum = job.bias[o];
                size_t t = 0;
                for (int32_t ky = 0; ky < k; ++ky) {
                    for (int32_t kx = 0; kx < k; ++kx) {
                        const size_t source = (y * job.stride + shift + ky) * pitch + x * job.stride + shift + kx;
                        for (int32_t i = 0; i < job.inChannels; ++i, ++t) {
                            // With a second map the two are read as if concatenated, each with its
                            // own channel count as pixel stride. With 64 + 32 channels, input 70
                            // is channel 6 of the second map.
                            const float value = i < firstChannels ? job.input[source * firstChannels + i]
                                                                  : job.second[source * job.secondChannels + i - firstChannels];
                            const size_t at = first + t * graphChannelBlock;
                            const float w = job.halfWeights ? halfToFloat(job.halfWeights[at]) : job.weights[at];
                            const float product = value * w;
                            sum = sum + product;
                        }
                    }
                }
                // The residual has the output's layout, so one index serves both. It goes in
                // before the clamp, because a joined addition applies its relu to the complete
                // sum.
                if (job.residual) sum = sum + job.residual[pixel + o];
                if (job.relu && sum < 0.0f) sum = 0.0f;
                job.output[pixel + o] = sum;
            }
        }
    }
}

}  // namespace

// Calls the kernel of the given path without checking that the processor has it; graphPredictWith
// does that check before its first convolution.
void graphConv(ConvPath path, const GraphConvJob& job)
{
    switch (path) {
    case ConvPath::scalar: convScalar(job); return;
    case ConvPath::sse2: graphConvSse2(job); return;
    case ConvPath::avx2: graphConvAvx2(job); return;
    case ConvPath::avx512: graphConvAvx512(job); return;
    }
}

namespace {

// Runs over the whole buffers, border included, where 0 + 0 keeps the border zero. The length
// comes from the first operand alone, so all three maps must have the same channels and size.
void add(const Bordered& a, const Bordered& b, bool relu, Bordered& out)
{
    const size_t n = a.data.size();
    const float* x = a.data.data();
    const float* y = b.data.data();
    float* z = out.data.data();
    for (size_t k = 0; k < n; ++k) {
        float sum = x[k] + y[k];
        if (relu && sum < 0.0f) sum = 0.0f;
        z[k] = sum;
    }
}

// Channels of a pixel are adjacent, so the joining happens pixel by pixel. The output must have
// the operands' size and the sum of their channels.
void concat(const Bordered& a, const Bordered& b, Bordered& out)
{
    for (int32_t y = 0; y < out.size; ++y) {
        for (int32_t x = 0; x < out.size; ++x) {
            float* target = out.pixel(y, x);
            std::memcpy(target, a.pixel(y, x), sizeof(float) * a.channels);
            std::memcpy(target + a.channels, b.pixel(y, x), sizeof(float) * b.channels);
        }
    }
}

// One axis of bilinear resampling as PyTorch computes it with align_corners=False.
struct Tap {
    int32_t i0 = 0;
    int32_t i1 = 0;
    float l0 = 1.0f;
    float l1 = 0.0f;
};

// Maps each output centre back to a source position and splits it between two neighbours. From 12
// to 24 the scale is 0.5: output 1 falls at 0.25 and takes 0.75 of pixel 0 and 0.25 of pixel 1.
std::vector<Tap> bilinearTaps(int32_t in, int32_t out)
{
    const float scale = static_cast<float>(in) / static_cast<float>(out);
    std::vector<Tap> taps(static_cast<size_t>(out));
    for (int32_t d = 0; d < out; ++d) {
        const float position = scale * (static_cast<float>(d) + 0.5f) - 0.5f;
        // Output 0 of that example falls at -0.25. Unclamped, it would give pixel 1 a weight of
        // -0.25 instead of repeating the edge.
        const float s = position < 0.0f ? 0.0f : position;
        Tap& tap = taps[d];
        tap.i0 = std::min(static_cast<int32_t>(s), in - 1);
        // At the far edge both taps name the last pixel: output 23 falls at 11.25 and reads pixel
        // 11 twice, with weights that sum to 1. The zero border is thus never blended in.
        tap.i1 = std::min(tap.i0 + 1, in - 1);
        tap.l1 = s - static_cast<float>(tap.i0);
        tap.l0 = 1.0f - tap.l1;
    }
    return taps;
}

// Blends along x within the two source rows first, then along y between the results.
void upsample(const Bordered& source, Bordered& out)
{
    const std::vector<Tap> rows = bilinearTaps(source.size, out.size);
    const std::vector<Tap>& columns = rows;  // square maps: the same taps along both axes
    const int32_t c = source.channels;
    for (int32_t y = 0; y < out.size; ++y) {
        const Tap& r = rows[y];
        for (int32_t x = 0; x < out.size; ++x) {
            const Tap& q = columns[x];
            const float* a = source.pixel(r.i0, q.i0);
            const float* b = source.pixel(r.i0, q.i1);
            const float* d = source.pixel(r.i1, q.i0);
            const float* e = source.pixel(r.i1, q.i1);
            float* target = out.pixel(y, x);
            for (int32_t k = 0; k < c; ++k) {
                const float top = q.l0 * a[k] + q.l1 * b[k];
                const float bottom = q.l0 * d[k] + q.l1 * e[k];
                target[k] = r.l0 * top + r.l1 * bottom;
            }
        }
    }
}

// The input planes (and the rectangle model's coordinate planes) in the bordered layout.
Bordered arrangeInput(const std::vector<float>& rgb, bool roi)
{
    Bordered map(roi ? 5 : 3, inputSize);
    const size_t plane = static_cast<size_t>(inputSize) * inputSize;
    for (int32_t y = 0; y < inputSize; ++y) {
        for (int32_t x = 0; x < inputSize; ++x) {
            float* target = map.pixel(y, x);
            // The source is planar, one whole channel after another: channel 1 at y = 1, x = 2 is
            // element 36864 + 192 + 2 = 37058.
            for (int32_t c = 0; c < 3; ++c) target[c] = rgb[c * plane + static_cast<size_t>(y) * inputSize + x];
            if (roi) {
                target[3] = pixelCoordinate(x, inputSize);
                target[4] = pixelCoordinate(y, inputSize);
            }
        }
    }
    return map;
}

// Undoes the bordered layout: drops the border and writes each channel as its own plane, the order
// arrangeInput reads.
Tensor planar(const Bordered& map)
{
    Tensor out;
    out.channels = map.channels;
    out.size = map.size;
    out.data.resize(static_cast<size_t>(map.channels) * map.size * map.size);
    const size_t plane = static_cast<size_t>(map.size) * map.size;
    for (int32_t y = 0; y < map.size; ++y)
        for (int32_t x = 0; x < map.size; ++x) {
            const float* source = map.pixel(y, x);
            for (int32_t c = 0; c < map.channels; ++c) out.data[c * plane + static_cast<size_t>(y) * map.size + x] = source[c];
        }
    return out;
}

}  // namespace

// Map 0 is the input and map n + 1 the result of operation n, an index shared by readers, lastUse,
// maps and graph.shapes. The joins and the release steps are settled before anything runs, since
// both depend on later operations. Throws std::runtime_error for a wrong input size or an
// unsupported path.
Tensor graphPredictWith(ConvPath path, const Graph& graph, std::vector<float> input)
{
    if (input.size() != static_cast<size_t>(3) * inputSize * inputSize) throw std::runtime_error("invalid input tensor");
    if (!convPathSupported(path)) throw std::runtime_error("unsupported convolution path");
    const size_t count = graph.ops.size();
    const auto made = [](size_t n) { return static_cast<int32_t>(n + 1); };  // the map operation n makes

    // Who reads each map, and two joins that the convolution does itself, which changes
    // no value: a convolution whose only reader is the addition right after it adds the
    // other operand to its sums; a concatenation whose only reader is the convolution right
    // after it is never made, the convolution reading both maps.
    std::vector<int32_t> readers(count + 1, 0);
    // An addition or concatenation of a map with itself counts as two readers, which rules that
    // map out of both joins.
    for (const GraphOp& op : graph.ops) {
        ++readers[op.first];
        if (op.kind == GraphOpKind::add || op.kind == GraphOpKind::concat) ++readers[op.second];
    }
    std::vector<bool> addsResidual(count, false), readsConcatenation(count, false);
    for (size_t n = 0; n + 1 < count; ++n) {
        const GraphOp& op = graph.ops[n];
        const GraphOp& next = graph.ops[n + 1];
        if (readers[made(n)] != 1) continue;
        // The convolution must have no relu of its own, as the kernel clamps only after adding the
        // residual. If operation 4 is a convolution and operation 5 adds maps 5 and 2, operation 4
        // takes map 2 as residual and its result is stored as map 6.
        if (op.kind == GraphOpKind::conv && !op.relu && next.kind == GraphOpKind::add &&
            (next.first == made(n)) != (next.second == made(n)))
            addsResidual[n] = true;
        if (op.kind == GraphOpKind::concat && next.kind == GraphOpKind::conv && next.first == made(n))
            readsConcatenation[n + 1] = true;
    }
    // The step after which each map is released: its last reader's (a concatenation that is
    // never made passes its operands on to the convolution that reads them).
    std::vector<size_t> lastUse(count + 1, 0);
    // A map that nobody reads keeps the step that made it, and so is released at once.
    for (size_t m = 1; m <= count; ++m) lastUse[m] = m - 1;
    for (size_t n = 0; n < count; ++n) {
        const GraphOp& op = graph.ops[n];
        const size_t at = n + 1 < count && readsConcatenation[n + 1] ? n + 1 : n;
        lastUse[op.first] = std::max(lastUse[op.first], at);
        if (op.kind == GraphOpKind::add || op.kind == GraphOpKind::concat)
            lastUse[op.second] = std::max(lastUse[op.second], at);
    }
    // One past the last step, so the release below never reaches the result.
    lastUse[count] = count;

    // One scratch for the widened weights of any convolution with half weights.
    int64_t scratchFloats = 0;
    // The largest need is enough because the convolutions run one after another.
    for (size_t n = 0; n < count; ++n) {
        const GraphOp& op = graph.ops[n];
        if (op.kind == GraphOpKind::conv && !op.halfWeights.empty())
            scratchFloats = std::max(scratchFloats, graphScratchFloats(graph.shapes[op.first].channels, op.kernel));
    }
    std::vector<float> scratch(static_cast<size_t>(scratchFloats));

    std::vector<Bordered> maps(count + 1);
    maps[0] = arrangeInput(input, graph.roi);
    input = {};
    for (size_t n = 0; n < count; ++n) {
        const GraphOp& op = graph.ops[n];
        // Map n + 1 stays empty; the next step reads the operands, which lastUse has kept alive
        // for it.
        if (op.kind == GraphOpKind::concat && n + 1 < count && readsConcatenation[n + 1]) continue;
        const GraphShape& shape = graph.shapes[made(n)];
        Bordered out(shape.channels, shape.size);
        switch (op.kind) {
        case GraphOpKind::conv: {
            GraphConvJob job;
            // The shape of a concatenation counts the channels of both operands, even when its map
            // is never made.
            job.inChannels = graph.shapes[op.first].channels;
            job.inSize = graph.shapes[op.first].size;
            if (readsConcatenation[n]) {
                const GraphOp& join = graph.ops[n - 1];
                job.input = maps[join.first].data.data();
                job.second = maps[join.second].data.data();
                job.secondChannels = maps[join.second].channels;
            } else {
                job.input = maps[op.first].data.data();
            }
            job.kernel = op.kernel;
            job.stride = op.stride;
            job.weights = op.weights.data();
            if (!op.halfWeights.empty()) {
                job.halfWeights = op.halfWeights.data();
                job.scratch = scratch.data();
            }
            job.bias = op.bias.data();
            job.outChannels = shape.channels;
            job.outSize = shape.size;
            job.output = out.data.data();
            job.relu = op.relu;
            job.firstChannel = 0;
            job.endChannel = shape.channels;
            if (addsResidual[n]) {
                const GraphOp& next = graph.ops[n + 1];
                // Takes the addition's operand that is not this convolution's own map, and below
                // it the addition's relu.
                job.residual = maps[next.first == made(n) ? next.second : next.first].data.data();
                job.relu = next.relu;
            }
            graphConv(path, job);
            break;
        }
        case GraphOpKind::add: add(maps[op.first], maps[op.second], op.relu, out); break;
        case GraphOpKind::upsample: upsample(maps[op.first], out); break;
        case GraphOpKind::concat: concat(maps[op.first], maps[op.second], out); break;
        }
        // A convolution that added its residual made the addition's map; its own is never held.
        const size_t last = addsResidual[n] ? n + 1 : n;
        maps[last + 1] = std::move(out);
        // Frees the maps whose last reader was in this step. After a join the step spans two
        // operations, so both are checked; anything earlier is already gone.
        for (size_t m = 0; m <= last; ++m)
            if (lastUse[m] >= n && lastUse[m] <= last) maps[m] = Bordered{};
        if (lastUse[last + 1] <= last) maps[last + 1] = Bordered{};
        // Skips the addition that the convolution has already done.
        n = last;
    }
    return planar(maps[count]);
}

}  // namespace qln::detail

namespace qln {

// Takes three 192 x 192 planes, one per channel, and moves them on without a copy.
Tensor Graph::predictRGB(std::vector<float> input) const
{
    return detail::graphPredictWith(detail::fastestConvPath(), *this, std::move(input));
}

}  // namespace qln

namespace qln::detail {

float graphPeakRun(ConvPath path, long steps, float seed)
{
    switch (path) {
    case ConvPath::scalar: break;
    case ConvPath::sse2: return graphPeakSse2(steps, seed);
    case ConvPath::avx2: return graphPeakAvx2(steps, seed);
    case ConvPath::avx512: return graphPeakAvx512(steps, seed);
    }
    // One product and one addition per step, each sum depending on the one before: 4 steps from
    // seed 2 give 2 + 4 x 1 = 6.
    float sum = seed;
    for (long s = 0; s < steps; ++s) sum = sum + seed * 0.5f;
    return sum;
}

// The scalar 1 is the single product per step of graphPeakRun's loop, so the two have to change
// together.
int graphPeakProducts(ConvPath path)
{
    switch (path) {
    case ConvPath::scalar: return 1;
    case ConvPath::sse2: return 4 * 14;
    case ConvPath::avx2: return 8 * 14;
    case ConvPath::avx512: return 16 * 24;
    }
    return 1;
}

}  // namespace qln::detail
