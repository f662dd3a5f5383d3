// The whole network with the vector kernels: every map is written by its producer straight
// into the layout its readers need (split columns for a stride-2 reader, zero borders for a
// 3x3 reader, the joined maps upsampled in place), so nothing is copied between layers and
// one block of memory serves the whole run.
#include <algorithm>
#include <memory>

#include "model/conv_engine.h"
#include "model/conv_kernels.h"
#include "model/conv_layout.h"

namespace qln::detail {
namespace {

struct Map {
    ConvLayout layout;
    int32_t channels = 0;
    float* data = nullptr;
    int64_t floats() const { return layout.channelStride() * channels; }
};

ConvJob jobReading(const Map& input, const Layer& layer, bool relu, float* packed)
{
    return convJob(layer, input.data, input.layout, relu, packed);
}

// The chain of shapes the layouts below are made for (the loader admits no other).
bool fitsTopology(const Model& model)
{
    const auto& l = model.layers;
    if (l.size() != 8) return false;
    for (int i = 0; i < 7; ++i)
        if (l[i].kernel != 3) return false;
    const bool strides = l[0].stride == 2 && l[1].stride == 2 && l[2].stride == 2 && l[3].stride == 2 &&
                         l[4].stride == 1 && l[5].stride == 1 && l[6].stride == 1 && l[7].stride == 1 &&
                         l[7].kernel == 1;
    const bool channels = l[0].inChannels == (model.roi ? 5 : 3) && l[1].inChannels == l[0].outChannels &&
                          l[2].inChannels == l[1].outChannels && l[3].inChannels == l[2].outChannels &&
                          l[4].inChannels == l[3].outChannels + l[2].outChannels &&
                          l[5].inChannels == l[4].outChannels + l[1].outChannels &&
                          l[6].inChannels == l[5].outChannels + l[0].outChannels &&
                          l[7].inChannels == l[6].outChannels;
    bool sizes = true;
    for (const Layer& layer : l)
        sizes = sizes && layer.outChannels > 0 &&
                layer.weights.size() == static_cast<size_t>(layer.kernel) * layer.kernel * layer.inChannels * layer.outChannels &&
                layer.bias.size() == static_cast<size_t>(layer.outChannels);
    return strides && channels && sizes;
}

}  // namespace

bool networkFitsVectorRun(const Model& model) { return fitsTopology(model); }

Tensor runNetworkVector(ConvPath path, const Model& model, const std::vector<float>& rgb, int32_t imageSize)
{
    const ConvKernel kernel = convKernel(path);
    const auto& l = model.layers;
    const int32_t s1 = imageSize, s2 = (s1 + 1) / 2, s4 = (s2 + 1) / 2, s8 = (s4 + 1) / 2;

    Map input{convLayout(3, 2, s1), l[0].inChannels};
    Map e1{convLayout(3, 2, s2), l[0].outChannels};      // read by layer 1
    Map e2{convLayout(3, 2, s4), l[1].outChannels};      // read by layer 2
    Map e3{convLayout(3, 2, s8), l[2].outChannels};      // read by layer 3
    Map j3{convLayout(3, 1, s8), l[4].inChannels};       // e4 upsampled, then e3
    Map j2{convLayout(3, 1, s4), l[5].inChannels};       // d3 upsampled, then e2
    Map j1{convLayout(3, 1, s2), l[6].inChannels};       // d2 upsampled, then e1
    Map d1{convLayout(1, 1, s2), l[6].outChannels};      // read by layer 7
    Map* maps[] = {&input, &e1, &e2, &e3, &j3, &j2, &j1, &d1};

    int64_t packedFloats = 0;
    for (const Layer& layer : l)
        packedFloats = std::max(packedFloats, convPackedSize(layer.inChannels, layer.outChannels, layer.kernel));
    int64_t total = packedFloats;
    for (const Map* map : maps) total += map->floats();
    // Uninitialised on purpose: the producer of each map writes every position of it,
    // image and borders alike, before any reader runs.
    const std::unique_ptr<float[]> block(new float[static_cast<size_t>(total)]);
    float* next = block.get();
    float* packed = next;
    next += packedFloats;
    for (Map* map : maps) {
        map->data = next;
        next += map->floats();
    }
    // The rows of the input are rearranged for the first layer's stride-2 reads; a rectangle
    // model's coordinate planes are written straight into that arrangement.
    arrange(rgb.data(), 3, input.layout, input.data);
    if (model.roi) {
        std::vector<float> xs(static_cast<size_t>(s1)), ys(static_cast<size_t>(s1));
        for (int32_t x = 0; x < s1; ++x) xs[x] = pixelCoordinate(x, s1);
        float* planeX = input.data + 3 * input.layout.channelStride();
        float* planeY = planeX + input.layout.channelStride();
        for (int32_t y = 0; y < s1; ++y) {
            std::fill(ys.begin(), ys.end(), pixelCoordinate(y, s1));
            arrangeRow(xs.data(), input.layout, planeX + y * input.layout.rowStride);
            arrangeRow(ys.data(), input.layout, planeY + y * input.layout.rowStride);
        }
    }

    // Encoder: each map goes to the next layer and, as the skip part, to its join.
    ConvJob job = jobReading(input, l[0], true, packed);
    job.outputs[0] = convOutputInto(e1.data, e1.layout, 0, false);
    job.outputs[1] = convOutputInto(j1.data, j1.layout, l[5].outChannels, false);
    job.outputCount = 2;
    kernel(job);

    job = jobReading(e1, l[1], true, packed);
    job.outputs[0] = convOutputInto(e2.data, e2.layout, 0, false);
    job.outputs[1] = convOutputInto(j2.data, j2.layout, l[4].outChannels, false);
    job.outputCount = 2;
    kernel(job);

    job = jobReading(e2, l[2], true, packed);
    job.outputs[0] = convOutputInto(e3.data, e3.layout, 0, false);
    job.outputs[1] = convOutputInto(j3.data, j3.layout, l[3].outChannels, false);
    job.outputCount = 2;
    kernel(job);

    // Bottom and decoder: each output is upsampled straight into the first planes of the next join.
    job = jobReading(e3, l[3], true, packed);
    job.outputs[0] = convOutputInto(j3.data, j3.layout, 0, true);
    kernel(job);

    job = jobReading(j3, l[4], true, packed);
    job.outputs[0] = convOutputInto(j2.data, j2.layout, 0, true);
    kernel(job);

    job = jobReading(j2, l[5], true, packed);
    job.outputs[0] = convOutputInto(j1.data, j1.layout, 0, true);
    kernel(job);

    job = jobReading(j1, l[6], true, packed);
    job.outputs[0] = convOutputInto(d1.data, d1.layout, 0, false);
    kernel(job);

    Tensor output{l[7].outChannels, s2, {}};
    output.data.resize(static_cast<size_t>(output.channels) * s2 * s2);
    job = jobReading(d1, l[7], false, packed);
    job.outputs[0].data = output.data.data();
    job.outputs[0].channelStride = static_cast<int64_t>(s2) * s2;
    job.outputs[0].rowStride = s2;
    kernel(job);
    return output;
}

}  // namespace qln::detail
