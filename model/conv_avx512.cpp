// The convolution kernel with AVX-512: 16 columns per vector and 32 registers, so more
// columns share each broadcast weight. Built with AVX-512F/VL enabled and FMA disabled;
// only called when the processor reports AVX-512F.
#include <immintrin.h>

#include "model/conv_kernels.h"

namespace qln::detail {
namespace {

struct Avx512 {
    using R = __m512;
    using Except = __mmask16;  // the lanes whose product is added
    static constexpr int W = 16;
    static R load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, R v) { _mm512_storeu_ps(p, v); }
    static R broadcast(float v) { return _mm512_set1_ps(v); }
    static R add(R a, R b) { return _mm512_add_ps(a, b); }
    static R mul(R a, R b) { return _mm512_mul_ps(a, b); }
    static R addExcept(R acc, R product, Except add) { return _mm512_mask_add_ps(acc, add, acc, product); }
    // max(0, v) returns v itself when v is NaN or a negative zero, as "replace v < 0 by 0" does.
    static R reluMax(R v) { return _mm512_maskz_max_ps(static_cast<__mmask16>(0xFFFF), _mm512_setzero_ps(), v); }
    static Except except(int lane) { return static_cast<__mmask16>(~(1u << lane)); }
};

#include "model/conv_kernel.inl"

}  // namespace

void convAvx512(const ConvJob& job) { convRun<Avx512, 6>(job); }

}  // namespace qln::detail
