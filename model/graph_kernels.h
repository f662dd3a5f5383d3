// Internal to the engine: the convolution of a described network over maps stored pixel
// after pixel with all channels of a pixel side by side and a border of one zero pixel
// (value (c, y, x) of an n x n map at ((y + 1) x (n + 2) + x + 1) x channels + c). Vectors
// run across output channels; each value is computed as graph.h defines it, so every
// kernel gives the bits of the scalar form.
#pragma once

#include <cstdint>

#include "model/conv_engine.h"

namespace qln::detail {

struct GraphConvJob {
    const float* input = nullptr;  // bordered map of inChannels x inSize x inSize
    int32_t inChannels = 0;
    // Optionally a second bordered map of the same size, read as if concatenated after the
    // first: input then holds inChannels - secondChannels channels, second the rest.
    const float* second = nullptr;
    int32_t secondChannels = 0;
    int32_t inSize = 0;
    int32_t kernel = 0;  // 3 (padding 1) or 1
    int32_t stride = 0;  // 1 or 2
    // GraphOp::weights (graphWeightIndex order), or its halves with a scratch for the
    // widened weights of graphWidenedChannels channels (graphScratchFloats).
    const float* weights = nullptr;
    const uint16_t* halfWeights = nullptr;
    float* scratch = nullptr;
    int32_t weightBlockOffset = 0;  // the first block of channels that weights holds
    const float* bias = nullptr;     // whole blocks of graphChannelBlock
    int32_t outChannels = 0;
    int32_t outSize = 0;
    float* output = nullptr;           // bordered map of outChannels x outSize x outSize; border left as it is
    const float* residual = nullptr;   // optional bordered map of the output's shape, added to each sum
    bool relu = false;                 // applied last (after the residual)
    // Output channels [firstChannel, endChannel) only, so that a caller may split the work.
    int32_t firstChannel = 0;
    int32_t endChannel = 0;
};

// Channels whose weights a kernel widens at once: every kernel's channel groups lie whole
// inside such a stretch, which then serves all pixels of the map.
constexpr int32_t graphWidenedChannels = 64;

// Floats of scratch a job with half weights needs.
inline int64_t graphScratchFloats(int32_t inChannels, int32_t kernel)
{
    return int64_t{graphWidenedChannels} * kernel * kernel * inChannels;
}

void graphConvSse2(const GraphConvJob& job);
void graphConvAvx2(const GraphConvJob& job);
void graphConvAvx512(const GraphConvJob& job);

// The job computed by the given path (the scalar path: the defining loops).
void graphConv(ConvPath path, const GraphConvJob& job);

// For the benchmarks: a loop of steps x (vector width x 24 or 14) multiply-adds from
// registers alone, the ceiling against which a path's convolutions are measured.
// Products per step: graphPeakProducts(path).
float graphPeakRun(ConvPath path, long steps, float seed);
int graphPeakProducts(ConvPath path);
float graphPeakSse2(long steps, float seed);
float graphPeakAvx2(long steps, float seed);
float graphPeakAvx512(long steps, float seed);

}  // namespace qln::detail
