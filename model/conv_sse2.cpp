// The convolution kernel with SSE2, which every x86-64 processor has: 4 columns per vector.
#include <immintrin.h>

#include "model/conv_kernels.h"
#include "model/graph.h"
#include "model/graph_kernels.h"
#include "model/half_float.h"

namespace qln::detail {
namespace {

struct Sse2 {
    using R = __m128;
    using Except = __m128;  // all ones in the lane whose product is not added
    static constexpr int W = 4;
    static R load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, R v) { _mm_storeu_ps(p, v); }
    static void storeDoubled(float* p, R v)
    {
        _mm_storeu_ps(p, _mm_unpacklo_ps(v, v));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(v, v));
    }
    static void storeSplit(float* even, float* odd, R v)
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(even), _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeh_pi(reinterpret_cast<__m64*>(odd), _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static R broadcast(float v) { return _mm_set1_ps(v); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    static R addExcept(R acc, R product, Except keep)
    {
        const R sum = _mm_add_ps(acc, product);
        return _mm_or_ps(_mm_and_ps(keep, acc), _mm_andnot_ps(keep, sum));
    }
    // max(0, v) returns v itself when v is NaN or a negative zero, as "replace v < 0 by 0" does.
    static R reluMax(R v) { return _mm_max_ps(_mm_setzero_ps(), v); }
    static Except except(int lane)
    {
        alignas(16) int bits[W] = {0, 0, 0, 0};
        bits[lane] = -1;
        return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(bits)));
    }
};

#include "model/conv_kernel.inl"
// Half weights widened without F16C: the magnitude's bits moved into a float's place make
// the half's value times 2^-112 (a subnormal half becomes a subnormal float), and the
// product with 2^112 is exact; the sign is put back last. Relies on subnormal floats being
// read as such (the processor's default, which nothing here changes).
void widenHalves(const uint16_t* halves, float* floats, long count)
{
    const __m128i magnitude = _mm_set1_epi32(0x7FFF);
    const __m128 scale = _mm_castsi128_ps(_mm_set1_epi32((127 + 112) << 23));
    long k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128i h = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(halves + k)), _mm_setzero_si128());
        const __m128i sign = _mm_slli_epi32(_mm_andnot_si128(magnitude, h), 16);
        const __m128 value = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(h, magnitude), 13)), scale);
        _mm_storeu_ps(floats + k, _mm_or_ps(value, _mm_castsi128_ps(sign)));
    }
    for (; k < count; ++k) floats[k] = halfToFloat(halves[k]);
}

#include "model/graph_kernel.inl"

}  // namespace

void convSse2(const ConvJob& job) { convRun<Sse2, 4, 2>(job); }

void graphConvSse2(const GraphConvJob& job) { graphConvRun<Sse2, 2>(job); }
float graphPeakSse2(long steps, float seed) { return graphPeakRun<Sse2>(steps, seed); }

}  // namespace qln::detail
