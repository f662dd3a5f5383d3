// The 256-bit vector operations shared by the AVX2 kernel and the 8-column AVX-512
// kernel: 8 columns per vector. Included inside each kernel file's anonymous namespace,
// so that every file compiles them with its own instruction set only.
struct Vec256 {
    using R = __m256;
    static constexpr int W = 8;
    static R load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
    static void storeDoubled(float* p, R v)
    {
        const R low = _mm256_unpacklo_ps(v, v);   // v0 v0 v1 v1 | v4 v4 v5 v5
        const R high = _mm256_unpackhi_ps(v, v);  // v2 v2 v3 v3 | v6 v6 v7 v7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    static void storeSplit(float* even, float* odd, R v)
    {
        const R parted = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        _mm_storeu_ps(even, _mm256_castps256_ps128(parted));
        _mm_storeu_ps(odd, _mm256_extractf128_ps(parted, 1));
    }
    static R broadcast(float v) { return _mm256_set1_ps(v); }
    static R add(R a, R b) { return _mm256_add_ps(a, b); }
    static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    // max(0, v) returns v itself when v is NaN or a negative zero, as "replace v < 0 by 0" does.
    static R reluMax(R v) { return _mm256_max_ps(_mm256_setzero_ps(), v); }
};
