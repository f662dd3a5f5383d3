// Internal to the engine: how a map is laid out for the kernels that read it (ConvJob's
// prepared rows), how a producing kernel writes straight into that layout, and the jobs.
#pragma once

#include <cstdint>

#include "model/conv_engine.h"
#include "model/conv_kernels.h"
#include "model/model.h"

namespace qln::detail {

// Rows of one channel of an n x n map as a convolution with the given kernel and stride reads them.
struct ConvLayout {
    int32_t size = 0;       // n, the map's size
    int32_t rowStride = 0;  // floats per prepared row
    int32_t tapOffset[3] = {0, 0, 0};
    bool split = false;      // stride 2: odd columns (from column -1) first, then the even columns
    bool rightEdge = false;  // the last kernel column passes the image at the last output column

    int64_t channelStride() const { return static_cast<int64_t>(rowStride) * size; }
};

// Layout for a kernel of side 3 (stride 1 or 2) or 1 (stride 1) reading an n x n map.
ConvLayout convLayout(int32_t kernel, int32_t stride, int32_t size);

// Copies one plain row of the map's size into a prepared row, borders set to 0.
void arrangeRow(const float* source, const ConvLayout& layout, float* row);

// Copies plain planes (value (c, y, x) at (c * n + y) * n + x) into the layout, borders set to 0.
void arrange(const float* planes, int32_t channels, const ConvLayout& layout, float* data);

// Output description that writes a map into the layout, borders included, starting at the
// given channel; upsampled when the producer's map is half the layout's size.
ConvOutput convOutputInto(float* data, const ConvLayout& layout, int32_t firstChannel, bool upsampled);

// The job of one layer reading a map in the given layout; outputs are left to the caller.
ConvJob convJob(const Layer& layer, const float* input, const ConvLayout& layout, bool relu, float* packed);

using ConvKernel = void (*)(const ConvJob&);

// The kernel of a vector path (nullptr for the scalar path).
ConvKernel convKernel(ConvPath path);

}  // namespace qln::detail
