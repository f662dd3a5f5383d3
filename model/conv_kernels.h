// Internal to the engine: the vectorised convolution kernels, one per instruction set,
// each compiled in its own file with only that instruction set enabled. The interface
// is plain data and raw pointers so that no shared inline code is ever compiled with
// instructions the processor might lack.
#pragma once

#include <cstdint>

namespace qln::detail {

// Most output channels any kernel computes together.
constexpr int32_t convMaxChannelBlock = 16;
// Widest vector of any kernel, in floats: prepared rows hold at least this many columns.
constexpr int32_t convWidestVector = 16;
// Largest output size the kernels take; wider maps are left to the scalar form.
constexpr int32_t convMaxOutputSize = 4096;

// Where a kernel writes its output map, and in which arrangement.
struct ConvOutput {
    enum class Form {
        plain,      // value (o, y, x) at data[o * channelStride + y * rowStride + offset + x]
        upsampled,  // written to the 2 x 2 block at rows 2y, 2y + 1 and columns offset + 2x, offset + 2x + 1
        split,      // even x at offset + x / 2, odd x at (x + 1) / 2 of row y: a stride-2 reader's rows
    };
    Form form = Form::plain;
    float* data = nullptr;
    int64_t channelStride = 0;
    int32_t rowStride = 0;
    int32_t offset = 0;
    // Also set every position of the written rows that holds no image column to 0 (the
    // reader's borders), while the rows are being written anyway.
    bool clearBorders = false;
};

// One 3x3 (stride 1 or 2) or 1x1 (stride 1) convolution over a prepared input.
// Prepared rows: for kernel column kx, the input columns read by output columns x, x+1, ...
// lie at tapOffset[kx] + x, x+1, ... of the prepared row (for stride 2 the even and odd
// columns are apart). Positions that hold no image column must be readable (they are
// read but never used: such taps are not added).
struct ConvJob {
    const float* input = nullptr;  // prepared rows, channel after channel
    int64_t channelStride = 0;     // floats from one prepared channel to the next
    int32_t rowStride = 0;         // floats from one prepared row to the next
    int32_t tapOffset[3] = {0, 0, 0};
    int32_t inChannels = 0;
    int32_t inSize = 0;
    int32_t kernel = 0;      // 3 or 1
    int32_t stride = 0;      // 1 or 2 (2 only with kernel 3)
    bool rightEdge = false;  // the last kernel column reaches past the image at the last output column

    const float* weights = nullptr;  // layer order: ((o * inChannels + i) * kernel + ky) * kernel + kx
    const float* bias = nullptr;
    int32_t outChannels = 0;
    int32_t outSize = 0;
    bool relu = false;

    float* packed = nullptr;  // scratch of convPackedSize floats
    ConvOutput outputs[2];
    int32_t outputCount = 1;
};

// Floats of packed scratch a job needs.
inline int64_t convPackedSize(int32_t inChannels, int32_t outChannels, int32_t kernel)
{
    // whole blocks of any size up to convMaxChannelBlock fit in outChannels + convMaxChannelBlock - 1
    return static_cast<int64_t>(outChannels + convMaxChannelBlock - 1) * inChannels * kernel * kernel;
}

void convSse2(const ConvJob& job);
void convAvx2(const ConvJob& job);
void convAvx512(const ConvJob& job);

}  // namespace qln::detail
