// The convolution kernel with AVX2: 8 columns per vector. Built with AVX2 enabled and FMA
// disabled; only called when the processor reports AVX2.
#include <immintrin.h>

#include "model/conv_kernels.h"
#include "model/graph.h"
#include "model/graph_kernels.h"
#include "model/half_float.h"

namespace qln::detail {
namespace {

#include "model/conv_vec256.inl"

struct Avx2 : Vec256 {
    using Except = __m256;  // all ones in the lane whose product is not added
    static R addExcept(R acc, R product, Except keep) { return _mm256_blendv_ps(_mm256_add_ps(acc, product), acc, keep); }
    static Except except(int lane)
    {
        alignas(32) int bits[W] = {0, 0, 0, 0, 0, 0, 0, 0};
        bits[lane] = -1;
        return _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(bits)));
    }
};

#include "model/conv_kernel.inl"
// Half weights widened by the processor's conversion (F16C, which every AVX2 processor has
// and the path requires).
void widenHalves(const uint16_t* halves, float* floats, long count)
{
    long k = 0;
    for (; k + 8 <= count; k += 8)
        _mm256_storeu_ps(floats + k, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + k))));
    for (; k < count; ++k) floats[k] = halfToFloat(halves[k]);
}

#include "model/graph_kernel.inl"

}  // namespace

void convAvx2(const ConvJob& job) { convRun<Avx2, 4, 2>(job); }

void graphConvAvx2(const GraphConvJob& job) { graphConvRun<Avx2, 2>(job); }
float graphPeakAvx2(long steps, float seed) { return graphPeakRun<Avx2>(steps, seed); }

}  // namespace qln::detail
