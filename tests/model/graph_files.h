// Described networks for the tests and benchmarks: the residual U-Net the larger
// networks use (any widths and depths), with random weights, written with the production
// writer.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/graph.h"
#include "model/graph_save.h"

namespace qln::testing {

// Builds the operations of the network level by level; map numbers are kept here.
class GraphBuilder {
public:
    GraphBuilder(bool roi, uint32_t seed) : random_(seed), channels_{roi ? 5 : 3}, sizes_{192} {}

    int32_t conv(int32_t source, int32_t outChannels, int32_t kernel, int32_t stride, bool relu)
    {
        GraphOpRecord op;
        op.kind = GraphOpKind::conv;
        op.first = source;
        op.outChannels = outChannels;
        op.kernel = kernel;
        op.stride = stride;
        op.relu = relu;
        const int32_t in = channels_[source];
        const float scale = 1.7f / std::sqrt(static_cast<float>(kernel * kernel * in));
        std::uniform_real_distribution<float> weight(-scale, scale);
        std::uniform_real_distribution<float> bias(-0.2f, 0.2f);
        op.weights.resize(static_cast<size_t>(kernel) * kernel * in * outChannels);
        for (float& w : op.weights) w = weight(random_);
        op.bias.resize(static_cast<size_t>(outChannels));
        for (float& b : op.bias) b = bias(random_);
        return push(std::move(op), outChannels, (sizes_[source] + stride - 1) / stride);
    }
    int32_t add(int32_t a, int32_t b, bool relu)
    {
        GraphOpRecord op;
        op.kind = GraphOpKind::add;
        op.first = a;
        op.second = b;
        op.relu = relu;
        return push(std::move(op), channels_[a], sizes_[a]);
    }
    int32_t upsample(int32_t source, int32_t size)
    {
        GraphOpRecord op;
        op.kind = GraphOpKind::upsample;
        op.first = source;
        op.size = size;
        return push(std::move(op), channels_[source], size);
    }
    int32_t concat(int32_t a, int32_t b)
    {
        GraphOpRecord op;
        op.kind = GraphOpKind::concat;
        op.first = a;
        op.second = b;
        return push(std::move(op), channels_[a] + channels_[b], sizes_[a]);
    }
    // relu(x + conv(relu(conv(x)))), the residual block.
    int32_t residual(int32_t x)
    {
        const int32_t c = channels_[x];
        const int32_t a = conv(x, c, 3, 1, true);
        const int32_t b = conv(a, c, 3, 1, false);
        return add(x, b, true);
    }
    int32_t size(int32_t map) const { return sizes_[map]; }
    std::vector<GraphOpRecord>& ops() { return ops_; }

private:
    int32_t push(GraphOpRecord op, int32_t channels, int32_t size)
    {
        ops_.push_back(std::move(op));
        channels_.push_back(channels);
        sizes_.push_back(size);
        return static_cast<int32_t>(ops_.size());
    }

    std::mt19937 random_;
    std::vector<GraphOpRecord> ops_;
    std::vector<int32_t> channels_;
    std::vector<int32_t> sizes_;
};

// The residual U-Net: a stem at 192 and 96 cells, one level per width (96, 48, 24, ...
// cells) with its residual blocks, a decoder that upsamples, joins the level's map,
// merges with a 1 x 1 convolution and adds one block, and a head of 5 maps at 96.
inline std::vector<GraphOpRecord> residualUNet(bool roi, const std::vector<int32_t>& widths,
                                               const std::vector<int32_t>& depths, uint32_t seed)
{
    GraphBuilder g(roi, seed);
    int32_t x = g.conv(0, 16, 3, 1, true);
    x = g.conv(x, widths[0], 3, 2, true);
    std::vector<int32_t> skips;
    for (size_t k = 0; k < widths.size(); ++k) {
        if (k > 0) x = g.conv(x, widths[k], 3, 2, true);
        for (int32_t d = 0; d < depths[k]; ++d) x = g.residual(x);
        skips.push_back(x);
    }
    for (size_t k = widths.size() - 1; k-- > 0;) {
        const int32_t up = g.upsample(x, g.size(skips[k]));
        x = g.conv(g.concat(up, skips[k]), widths[k], 1, 1, true);
        x = g.residual(x);
    }
    x = g.conv(x, widths[0], 3, 1, true);
    g.conv(x, 5, 1, 1, false);
    return std::move(g.ops());
}

// The shapes of the shipped larger networks (8.6 M weights).
inline std::vector<GraphOpRecord> teacherShapedNet(bool roi, uint32_t seed)
{
    return residualUNet(roi, {16, 64, 128, 224, 320}, {1, 1, 2, 2, 2}, seed);
}

inline Graph loadGraph(const std::string& bytes)
{
    std::istringstream in(bytes, std::ios::binary);
    return Graph(in);
}

}  // namespace qln::testing
