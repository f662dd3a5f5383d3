/*
 * Runs one convolution layer over a square multi-channel map, along a path the caller names: a
 * plain scalar loop or one of the vector kernels. The entry point confirms the processor supports
 * the path, checks the shapes, sizes the output, then hands over to the kernel, or to the scalar
 * loop when the layer's shape does not suit the kernels. The remaining functions report which
 * paths this processor can run and pick the widest. No state is kept between calls.
 */
#include "model/conv_engine.h"

#include <algorithm>
#include <cpuid.h>
#include <stdexcept>

#include "model/conv_kernels.h"
#include "model/conv_layout.h"

namespace qln::detail {
namespace {

// Shapes are checked here once, so no path ever reads outside the input, the weights or the bias.
void checkShapes(const Tensor& input, const Layer& layer)
{
    // Widened to 64 bits before multiplying, since the product of two 32-bit sizes can exceed 32
    // bits.
    const int64_t plane = static_cast<int64_t>(input.size) * input.size;
    const int64_t weights = static_cast<int64_t>(layer.kernel) * layer.kernel * layer.inChannels * layer.outChannels;
    // The input may carry more channels or data than the layer reads, and the extra is ignored;
    // weights and bias must match exactly. Rejecting a stride below 1 here also protects the later
    // divisions by it.
    if (layer.kernel < 1 || layer.stride < 1 || layer.inChannels < 0 || layer.outChannels < 0 || input.size < 0 ||
        input.channels < layer.inChannels || static_cast<int64_t>(input.data.size()) < layer.inChannels * plane ||
        static_cast<int64_t>(layer.weights.size()) != weights ||
        static_cast<int64_t>(layer.bias.size()) != layer.outChannels)
        throw std::runtime_error("bad convolution shape");
}

// The defining form: bias, then one rounded product per in-image tap, input channel,
// kernel row and kernel column ascending; taps outside the map are skipped.
void convScalar(const Tensor& input, const Layer& layer, bool relu, Tensor& output)
{
    const int32_t n = input.size;
    const int32_t m = output.size;
    const int32_t pad = layer.kernel / 2;
    const size_t plane = static_cast<size_t>(m) * m;
    for (int32_t o = 0; o < layer.outChannels; ++o) {
        float* out = output.data.data() + o * plane;
        for (size_t p = 0; p < plane; ++p) out[p] = layer.bias[o];
        for (int32_t i = 0; i < layer.inChannels; ++i) {
            const float* in = input.data.data() + static_cast<size_t>(i) * n * n;
            for (int32_t ky = 0; ky < layer.kernel; ++ky) {
                for (int32_t kx = 0; kx < layer.kernel; ++kx) {
                    // Weights are ordered by output channel, input channel, kernel row, kernel
                    // column. With 2 input channels and a 3-wide kernel, o=1, i=0, ky=2, kx=1
                    // gives ((1*2+0)*3+2)*3+1 = 25.
                    const float w = layer.weights[((static_cast<size_t>(o) * layer.inChannels + i) * layer.kernel + ky) *
                                                      layer.kernel + kx];
                    // Output columns whose input column c = x * stride + kx - pad lies in the image.
                    const int32_t s = layer.stride;
                    // Worked case: n=5, stride 2, kernel 3, kx=0 gives low=1 and xBegin=1, high=5
                    // and xEnd=3, so x=1 and 2 read columns 1 and 3.
                    const int32_t low = pad - kx;  // x * s >= low
                    const int32_t xBegin = low <= 0 ? 0 : (low + s - 1) / s;
                    const int32_t high = n - 1 - kx + pad;  // x * s <= high
                    // A negative high needs its own case because division truncates toward zero:
                    // -1 / 2 + 1 would be 1 and admit a column outside the map.
                    const int32_t xEnd = high < 0 ? 0 : std::min(m, high / s + 1);
                    for (int32_t y = 0; y < m; ++y) {
                        const int32_t r = y * s + ky - pad;
                        if (r < 0 || r >= n) continue;
                        const float* source = in + static_cast<size_t>(r) * n;
                        float* target = out + static_cast<size_t>(y) * m;
                        const int32_t shift = kx - pad;
                        for (int32_t x = xBegin; x < xEnd; ++x) {
                            // The product is rounded to float before the addition; a fused
                            // multiply-add could change the low bits.
                            const float product = source[x * s + shift] * w;
                            target[x] = target[x] + product;
                        }
                    }
                }
            }
        }
        // Runs only after all taps are summed, as clamping partial sums would change the result.
        // The comparison leaves NaN and negative zero as they are.
        if (relu)
            for (size_t p = 0; p < plane; ++p)
                if (out[p] < 0.0f) out[p] = 0.0f;
    }
}

// An empty output is refused too, so a zero-sized map goes to the scalar loop, which then does
// nothing.
bool vectorisable(const Layer& layer, int32_t outSize)
{
    const bool shapeFits = (layer.kernel == 3 && (layer.stride == 1 || layer.stride == 2)) ||
                           (layer.kernel == 1 && layer.stride == 1);
    return shapeFits && outSize >= 1 && outSize <= convMaxOutputSize;
}

// Expects output's channels and size to be set already. The job holds raw pointers into the local
// buffers and the output, so none of them may be resized or destroyed before the kernel returns.
void convVector(ConvPath path, const Tensor& input, const Layer& layer, bool relu, Tensor& output)
{
    const ConvLayout layout = convLayout(layer.kernel, layer.stride, input.size);
    std::vector<float> prepared(static_cast<size_t>(layout.channelStride()) * layer.inChannels);
    arrange(input.data.data(), layer.inChannels, layout, prepared.data());
    std::vector<float> packed(static_cast<size_t>(convPackedSize(layer.inChannels, layer.outChannels, layer.kernel)));
    output.data.resize(static_cast<size_t>(output.channels) * output.size * output.size);

    ConvJob job = convJob(layer, prepared.data(), layout, relu, packed.data());
    job.outputs[0].data = output.data.data();
    job.outputs[0].channelStride = static_cast<int64_t>(output.size) * output.size;
    job.outputs[0].rowStride = output.size;
    convKernel(path)(job);
}

}  // namespace

bool processorHasF16c()
{
    // Not every compiler's __builtin_cpu_supports knows "f16c": the feature bit itself.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Zero means the processor does not offer this CPUID leaf, which counts as no F16C.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_F16C) != 0;
}

const char* convPathName(ConvPath path)
{
    switch (path) {
    case ConvPath::scalar: return "scalar";
    case ConvPath::sse2: return "sse2";
    case ConvPath::avx2: return "avx2";
    case ConvPath::avx512: return "avx512";
    }
    return "unknown";
}

// The AVX2 path also needs F16C because its half-float widening uses that conversion; AVX-512F
// brings its own.
bool convPathSupported(ConvPath path)
{
    switch (path) {
    case ConvPath::scalar:
    case ConvPath::sse2: return true;
    case ConvPath::avx2: return __builtin_cpu_supports("avx2") && processorHasF16c();
    case ConvPath::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}

std::vector<ConvPath> supportedConvPaths()
{
    std::vector<ConvPath> paths;
    for (ConvPath path : {ConvPath::scalar, ConvPath::sse2, ConvPath::avx2, ConvPath::avx512})
        if (convPathSupported(path)) paths.push_back(path);
    return paths;
}

// Decides from the flags alone. AVX-512 needs both of its flags: with avx2 and avx512f but no
// avx512vl the answer is avx2.
ConvPath fastestConvPathFor(bool avx2, bool avx512f, bool avx512vl)
{
    if (avx512f && avx512vl) return ConvPath::avx512;
    if (avx2) return ConvPath::avx2;
    return ConvPath::sse2;
}

ConvPath fastestConvPath()
{
    return fastestConvPathFor(__builtin_cpu_supports("avx2") && processorHasF16c(),
                              __builtin_cpu_supports("avx512f"), __builtin_cpu_supports("avx512vl"));
}

Tensor convWith(ConvPath path, const Tensor& input, const Layer& layer, bool relu)
{
    if (!convPathSupported(path)) throw std::runtime_error("unsupported convolution path");
    checkShapes(input, layer);
    Tensor output;
    output.channels = layer.outChannels;
    // Rounds up, so size 5 with stride 2 gives (5+2-1)/2 = 3.
    output.size = static_cast<int32_t>((static_cast<int64_t>(input.size) + layer.stride - 1) / layer.stride);
    // A vector path is therefore a request: a 5x5 kernel, for instance, still runs the scalar
    // loop.
    if (path != ConvPath::scalar && vectorisable(layer, output.size)) {
        convVector(path, input, layer, relu, output);
    } else {
        output.data.resize(static_cast<size_t>(output.channels) * output.size * output.size);
        convScalar(input, layer, relu, output);
    }
    return output;
}

}  // namespace qln::detail
