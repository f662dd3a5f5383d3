// The convolution kernel with AVX-512: 16 columns per vector and 32 registers, so more
// columns share each broadcast weight. Built with AVX-512F/VL enabled (no fused
// multiply-add is used); only called when the processor reports AVX-512F and AVX-512VL.
#include <immintrin.h>

#include "model/conv_kernels.h"
#include "model/graph.h"
#include "model/graph_kernels.h"
#include "model/half_float.h"

namespace qln::detail {
namespace {

// The zero-masking forms with every lane selected are the plain operations; GCC 12 warns
// about the unmasked forms' internal placeholder operand.
constexpr __mmask16 allLanes = 0xFFFF;
constexpr __mmask16 lowHalf = 0x00FF;

struct Avx512 {
    using R = __m512;
    using Except = __mmask16;  // the lanes whose product is added
    static constexpr int W = 16;
    static R load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, R v) { _mm512_storeu_ps(p, v); }
    static void storeDoubled(float* p, R v)
    {
        const __m512i low = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const __m512i high = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
        _mm512_storeu_ps(p, _mm512_maskz_permutexvar_ps(allLanes, low, v));
        _mm512_storeu_ps(p + 16, _mm512_maskz_permutexvar_ps(allLanes, high, v));
    }
    static void storeSplit(float* even, float* odd, R v)
    {
        const __m512i evenLanes = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512i oddLanes = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0);
        _mm512_mask_storeu_ps(even, lowHalf, _mm512_maskz_permutexvar_ps(allLanes, evenLanes, v));
        _mm512_mask_storeu_ps(odd, lowHalf, _mm512_maskz_permutexvar_ps(allLanes, oddLanes, v));
    }
    static R broadcast(float v) { return _mm512_set1_ps(v); }
    static R add(R a, R b) { return _mm512_add_ps(a, b); }
    static R mul(R a, R b) { return _mm512_mul_ps(a, b); }
    static R addExcept(R acc, R product, Except add) { return _mm512_mask_add_ps(acc, add, acc, product); }
    // max(0, v) returns v itself when v is NaN or a negative zero, as "replace v < 0 by 0" does.
    static R reluMax(R v) { return _mm512_maskz_max_ps(allLanes, _mm512_setzero_ps(), v); }
    static Except except(int lane) { return static_cast<__mmask16>(~(1u << lane)); }
};

#include "model/conv_vec256.inl"

// The same with 8 columns per vector (AVX-512VL keeps the 32 registers and the lane masks),
// for maps whose width is not a multiple of 16: a 24-wide map takes three of these exactly
// instead of two overlapping 16-wide vectors.
struct Avx512Half : Vec256 {
    using Except = __mmask8;  // the lanes whose product is added
    static R addExcept(R acc, R product, Except add) { return _mm256_mask_add_ps(acc, add, acc, product); }
    static Except except(int lane) { return static_cast<__mmask8>(~(1u << lane)); }
};

#include "model/conv_kernel.inl"
// Half weights widened by the processor's conversion (part of AVX-512F).
void widenHalves(const uint16_t* halves, float* floats, long count)
{
    long k = 0;
    for (; k + 16 <= count; k += 16)
        _mm512_storeu_ps(floats + k, _mm512_maskz_cvtph_ps(allLanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves + k))));
    for (; k < count; ++k) floats[k] = halfToFloat(halves[k]);
}

#include "model/graph_kernel.inl"

}  // namespace

void convAvx512(const ConvJob& job)
{
    // Four output channels by three vectors of columns keep twelve sums in registers beside
    // the weights and inputs; a five-channel layer (the network's last) takes all five at once.
    const int m = job.outSize;
    const bool wide = m % 16 == 0 || m >= 64 || m < 16;
    if (job.outChannels == 5)
        wide ? convRun<Avx512, 5, 3>(job) : convRun<Avx512Half, 5, 3>(job);
    else
        wide ? convRun<Avx512, 4, 3>(job) : convRun<Avx512Half, 4, 3>(job);
}

void graphConvAvx512(const GraphConvJob& job) { graphConvRun<Avx512, 4>(job); }
float graphPeakAvx512(long steps, float seed) { return graphPeakRun<Avx512>(steps, seed); }

}  // namespace qln::detail
