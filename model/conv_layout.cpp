/*
 * Decides where each image column sits in a prepared row, fills such rows from plain planes, and
 * describes the same placement to kernels as input or output. The offsets chosen by convLayout
 * drive both directions, so a row copied by arrange and one written by a kernel must agree on
 * image columns and zeroed borders alike.
 */
#include "model/conv_layout.h"

#include <algorithm>

namespace qln::detail {

ConvLayout convLayout(int32_t kernel, int32_t stride, int32_t size)
{
    ConvLayout layout;
    layout.size = size;
    const int32_t outSize = (size + stride - 1) / stride;
    // Narrow maps are padded to the widest vector, so a full 16-float load at any tap offset stays
    // inside the row.
    const int32_t columns = std::max(outSize, convWidestVector);
    if (kernel == 1) {
        layout.rowStride = std::max(size, convWidestVector);
    } else if (stride == 1) {
        // Image column c sits at c + 1. For size 5 the row has 18 floats, with the image at 1 to 5
        // and zeros elsewhere.
        layout.rowStride = columns + 2;
        layout.tapOffset[0] = 0;
        layout.tapOffset[1] = 1;
        layout.tapOffset[2] = 2;
        layout.rightEdge = true;
    } else {
        // Output x reads columns 2x - 1, 2x and 2x + 1, so the outer taps share the odd run, one
        // float apart, which is why it is one longer. For size 5 the odd run is 17 floats holding
        // columns -1, 1 and 3 first; columns 0, 2 and 4 start at 17. The last output then reads
        // column 5, hence rightEdge for odd sizes.
        const int32_t oddLength = columns + 1;
        layout.rowStride = oddLength + columns;
        layout.tapOffset[0] = 0;
        layout.tapOffset[1] = oddLength;
        layout.tapOffset[2] = 1;
        layout.split = true;
        layout.rightEdge = size % 2 == 1;
    }
    return layout;
}

namespace {

// Border runs are one float or none for all but the narrowest maps; no library call for those.
void clearRun(float* begin, float* end)
{
    if (end - begin == 1) {
        *begin = 0.0f;
        return;
    }
    for (; begin < end; ++begin) *begin = 0.0f;
}

// The same positions a kernel clears through ConvOutput::clearBorders.
void zeroRowBorders(float* row, const ConvLayout& layout)
{
    const int32_t n = layout.size;
    if (layout.split) {
        float* even = row + layout.tapOffset[1];
        row[0] = 0.0f;                               // column -1
        clearRun(row + n / 2 + 1, even);             // odd[j] holds column 2j - 1 for 1 <= j <= n / 2
        clearRun(even + (n + 1) / 2, row + layout.rowStride);  // even[j] holds column 2j
    } else {
        const int32_t first = layout.tapOffset[1];
        clearRun(row, row + first);
        clearRun(row + first + n, row + layout.rowStride);
    }
}

}  // namespace

void arrangeRow(const float* source, const ConvLayout& layout, float* row)
{
    const int32_t n = layout.size;
    if (layout.split) {
        float* even = row + layout.tapOffset[1];
        float* odd = row + 1;  // odd[j] holds column 2j + 1
        const int32_t pairs = n / 2;
        for (int32_t j = 0; j < pairs; ++j) {
            even[j] = source[2 * j];
            odd[j] = source[2 * j + 1];
        }
        // An odd width leaves a last even column without a partner: for n = 5, even[2] takes
        // column 4.
        if (n % 2 == 1) even[pairs] = source[n - 1];
    } else {
        std::copy(source, source + n, row + layout.tapOffset[1]);
    }
    zeroRowBorders(row, layout);
}

void arrange(const float* planes, int32_t channels, const ConvLayout& layout, float* data)
{
    const int64_t rows = static_cast<int64_t>(channels) * layout.size;
    for (int64_t r = 0; r < rows; ++r) arrangeRow(planes + r * layout.size, layout, data + r * layout.rowStride);
}

ConvOutput convOutputInto(float* data, const ConvLayout& layout, int32_t firstChannel, bool upsampled)
{
    ConvOutput output;
    // A split layout takes precedence, so upsampled has no effect there.
    output.form = layout.split ? ConvOutput::Form::split
                               : (upsampled ? ConvOutput::Form::upsampled : ConvOutput::Form::plain);
    output.channelStride = layout.channelStride();
    output.data = data + firstChannel * output.channelStride;
    output.rowStride = layout.rowStride;
    // The middle tap's offset is where image column 0 lies in every layout; for a split row that
    // is the start of the even run.
    output.offset = layout.tapOffset[1];
    output.clearBorders = true;
    return output;
}

// The layout must have been made for this layer's kernel and stride. The job borrows the layer's
// weights and bias, and packed needs at least convPackedSize floats.
ConvJob convJob(const Layer& layer, const float* input, const ConvLayout& layout, bool relu, float* packed)
{
    ConvJob job;
    job.input = input;
    job.channelStride = layout.channelStride();
    job.rowStride = layout.rowStride;
    std::copy(layout.tapOffset, layout.tapOffset + 3, job.tapOffset);
    job.inChannels = layer.inChannels;
    job.inSize = layout.size;
    job.kernel = layer.kernel;
    job.stride = layer.stride;
    job.rightEdge = layout.rightEdge;
    job.weights = layer.weights.data();
    job.bias = layer.bias.data();
    job.outChannels = layer.outChannels;
    job.outSize = (layout.size + layer.stride - 1) / layer.stride;
    job.relu = relu;
    job.packed = packed;
    return job;
}

ConvKernel convKernel(ConvPath path)
{
    switch (path) {
    case ConvPath::sse2: return convSse2;
    case ConvPath::avx2: return convAvx2;
    case ConvPath::avx512: return convAvx512;
    case ConvPath::scalar: break;
    }
    return nullptr;
}

}  // namespace qln::detail
