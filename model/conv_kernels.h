// Internal to the engine: the vectorised convolution kernels, one per instruction set,
// each compiled in its own file with only that instruction set enabled. The interface
// is plain data and raw pointers so that no shared inline code is ever compiled with
// instructions the processor might lack.
#pragma once

#include <cstdint>

namespace qln::detail {

// Output channels computed together by every kernel; the output buffer holds whole blocks.
constexpr int32_t convChannelBlock = 4;
// Widest vector of any kernel, in floats: prepared rows hold at least this many columns.
constexpr int32_t convWidestVector = 16;
// Largest output size the kernels take; wider maps are left to the scalar form.
constexpr int32_t convMaxOutputSize = 4096;

// One 3x3 (stride 1 or 2) or 1x1 (stride 1) convolution over a prepared input.
// Prepared rows: every input row of every channel is rewritten so that, for kernel column
// kx, the input columns read by output columns x, x+1, ... lie at tapOffset[kx] + x, x+1, ...
// (for stride 2 the even and odd columns are split apart); positions outside the image hold 0.
struct ConvJob {
    const float* input = nullptr;  // prepared rows, channel after channel
    int64_t channelStride = 0;     // floats from one prepared channel to the next
    int32_t rowStride = 0;         // floats from one prepared row to the next
    int32_t tapOffset[3] = {0, 0, 0};
    int32_t inChannels = 0;
    int32_t inSize = 0;
    int32_t kernel = 0;  // 3 or 1
    int32_t stride = 0;  // 1 or 2 (2 only with kernel 3)
    bool rightEdge = false;  // the last kernel column reaches past the image at the last output column

    const float* weights = nullptr;  // layer order: ((o * inChannels + i) * kernel + ky) * kernel + kx
    const float* bias = nullptr;
    int32_t outChannels = 0;
    int32_t outSize = 0;
    bool relu = false;

    float* packed = nullptr;  // scratch: whole channel blocks x inChannels x kernel x kernel floats
    float* output = nullptr;  // whole channel blocks x outSize x outSize floats
};

void convSse2(const ConvJob& job);
void convAvx2(const ConvJob& job);
void convAvx512(const ConvJob& job);

}  // namespace qln::detail
