// The vectorised convolution, written once over a small vector interface V and included
// by each instruction-set file inside its own anonymous namespace.
//
// Every output value is computed exactly as the defining scalar loop computes it: start
// from the bias, then add one rounded product (input x weight, never fused) per in-image
// tap, input channel, kernel row, kernel column ascending. Vectors run across output
// columns and several output channels share each loaded input, which changes only which
// values are computed side by side, never the steps of one value.
//
// Taps outside the image: rows are skipped by the loop bounds. Columns outside the image
// are read from the prepared row's border, but their products are not added (those lanes
// keep their sum): adding even a zero product would turn a negative zero sum positive.
//
// Needs: the vector type V (W lanes) with load, store, storeDoubled (each lane twice),
// storeSplit (even lanes to one place, odd lanes to another), broadcast, add, mul,
// addExcept, reluMax and except(lane); nothing else.

// Writes one chunk of W values of output row y, channel o, to every output of the job.
// Vector stores where the chunk lies whole in the row (and, for the split form, starts at
// an even column); otherwise lane by lane.
template <class V>
__attribute__((always_inline)) inline void storeChunk(const qln::detail::ConvJob& job, int o, int y, int start,
                                                      typename V::R value, bool narrow)
{
    using Form = qln::detail::ConvOutput::Form;
    for (int index = 0; index < job.outputCount; ++index) {
        const qln::detail::ConvOutput& out = job.outputs[index];
        float* plane = out.data + o * out.channelStride;
        if (!narrow) {
            if (out.form == Form::plain) {
                V::store(plane + static_cast<long>(y) * out.rowStride + out.offset + start, value);
                continue;
            }
            if (out.form == Form::upsampled) {
                float* top = plane + static_cast<long>(2 * y) * out.rowStride + out.offset + 2 * start;
                V::storeDoubled(top, value);
                V::storeDoubled(top + out.rowStride, value);
                continue;
            }
            if (start % 2 == 0) {
                float* row = plane + static_cast<long>(y) * out.rowStride;
                V::storeSplit(row + out.offset + start / 2, row + start / 2 + 1, value);
                continue;
            }
        }
        alignas(64) float lanes[V::W];
        V::store(lanes, value);
        const int end = narrow ? job.outSize : start + V::W;
        if (out.form == Form::plain) {
            float* row = plane + static_cast<long>(y) * out.rowStride + out.offset;
            for (int x = start; x < end; ++x) row[x] = lanes[x - start];
        } else if (out.form == Form::upsampled) {
            float* top = plane + static_cast<long>(2 * y) * out.rowStride + out.offset;
            float* bottom = top + out.rowStride;
            for (int x = start; x < end; ++x) {
                const float v = lanes[x - start];
                top[2 * x] = v;
                top[2 * x + 1] = v;
                bottom[2 * x] = v;
                bottom[2 * x + 1] = v;
            }
        } else {
            float* row = plane + static_cast<long>(y) * out.rowStride;
            for (int x = start; x < end; ++x) row[x % 2 == 0 ? out.offset + x / 2 : (x + 1) / 2] = lanes[x - start];
        }
    }
}

// Border runs are one float or none for all but the narrowest maps; no library call for those.
inline void clearRun(float* begin, float* end)
{
    if (end - begin == 1) {
        *begin = 0.0f;
        return;
    }
    for (; begin < end; ++begin) *begin = 0.0f;
}

// Sets the border positions of output row y of channel o (see ConvOutput::clearBorders).
inline void clearBorders(const qln::detail::ConvJob& job, int o, int y)
{
    using Form = qln::detail::ConvOutput::Form;
    const int m = job.outSize;
    for (int index = 0; index < job.outputCount; ++index) {
        const qln::detail::ConvOutput& out = job.outputs[index];
        if (!out.clearBorders) continue;
        float* plane = out.data + o * out.channelStride;
        if (out.form == Form::split) {
            float* row = plane + static_cast<long>(y) * out.rowStride;
            row[0] = 0.0f;                                            // column -1
            clearRun(row + m / 2 + 1, row + out.offset);              // odd columns past the image
            clearRun(row + out.offset + (m + 1) / 2, row + out.rowStride);  // even columns past it
        } else {
            const int rows = out.form == Form::upsampled ? 2 : 1;
            const int width = out.form == Form::upsampled ? 2 * m : m;
            for (int r = 0; r < rows; ++r) {
                float* row = plane + static_cast<long>(rows * y + r) * out.rowStride;
                clearRun(row, row + out.offset);
                clearRun(row + out.offset + width, row + out.rowStride);
            }
        }
    }
}

// One step of one output value: the product is added unless its tap lies left of the image
// (first chunk, first kernel column) or right of it (last chunk, last kernel column).
template <class V, bool Left, bool Right, int C, int KS>
__attribute__((always_inline)) inline void accumulate(typename V::R& acc, typename V::R product, int c, int kx,
                                                      typename V::Except leftExcept, typename V::Except rightExcept)
{
    if (Left && c == 0 && kx == 0)
        acc = V::addExcept(acc, product, leftExcept);
    else if (Right && c == C - 1 && kx == KS - 1)
        acc = V::addExcept(acc, product, rightExcept);
    else
        acc = V::add(acc, product);
}

template <class V, int K, int C, int KS, bool Left, bool Right>
void convTile(const qln::detail::ConvJob& job, const float* weights, const float* bias, int block, int y,
              const int* starts, typename V::Except leftExcept, typename V::Except rightExcept, bool narrow)
{
    typename V::R acc[K][C];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
        const typename V::R b = V::broadcast(bias[k]);
#pragma GCC unroll 16
        for (int c = 0; c < C; ++c) acc[k][c] = b;
    }
    // Everything the tap loop needs, in locals, so that nothing is reloaded per tap.
    const int pad = KS / 2;
    const int top = y * job.stride - pad;
    const int kyBegin = top < 0 ? -top : 0;
    const int kyEnd = top + KS > job.inSize ? job.inSize - top : KS;
    const long rowStride = job.rowStride;
    const long channelStride = job.channelStride;
    const int channels = job.inChannels;
    long tap[KS];
    for (int kx = 0; kx < KS; ++kx) tap[kx] = job.tapOffset[kx];
    long first[C];  // of the chunk's first tap in the row above the image when top is -1
    for (int c = 0; c < C; ++c) first[c] = static_cast<long>(top) * rowStride + starts[c];
    for (int i = 0; i < channels; ++i) {
        const float* w = weights + i * (KS * KS * K);
        const long channel = i * channelStride;
        for (int ky = kyBegin; ky < kyEnd; ++ky) {
            const long row = channel + ky * rowStride;
#pragma GCC unroll 3
            for (int kx = 0; kx < KS; ++kx) {
                const float* wt = w + (ky * KS + kx) * K;
                // Hold whichever of the inputs and the weights are fewer in registers.
                if constexpr (K <= C) {
                    typename V::R wk[K];
#pragma GCC unroll 16
                    for (int k = 0; k < K; ++k) wk[k] = V::broadcast(wt[k]);
#pragma GCC unroll 16
                    for (int c = 0; c < C; ++c) {
                        const typename V::R in = V::load(job.input + (first[c] + row + tap[kx]));
#pragma GCC unroll 16
                        for (int k = 0; k < K; ++k)
                            accumulate<V, Left, Right, C, KS>(acc[k][c], V::mul(in, wk[k]), c, kx, leftExcept, rightExcept);
                    }
                } else {
                    typename V::R in[C];
#pragma GCC unroll 16
                    for (int c = 0; c < C; ++c) in[c] = V::load(job.input + (first[c] + row + tap[kx]));
#pragma GCC unroll 16
                    for (int k = 0; k < K; ++k) {
                        const typename V::R wk = V::broadcast(wt[k]);
#pragma GCC unroll 16
                        for (int c = 0; c < C; ++c)
                            accumulate<V, Left, Right, C, KS>(acc[k][c], V::mul(in[c], wk), c, kx, leftExcept, rightExcept);
                    }
                }
            }
        }
    }
    for (int k = 0; k < K; ++k) {
        const int o = block * K + k;
        if (o >= job.outChannels) break;
        for (int c = 0; c < C; ++c) {
            const typename V::R value = job.relu ? V::reluMax(acc[k][c]) : acc[k][c];
            storeChunk<V>(job, o, y, starts[c], value, narrow);
        }
        if (starts[0] == 0) clearBorders(job, o, y);
    }
}

template <class V, int K, int C, int KS>
void convTileEdges(const qln::detail::ConvJob& job, const float* weights, const float* bias, int block, int y,
                   const int* starts, typename V::Except leftExcept, typename V::Except rightExcept, bool narrow,
                   bool left, bool right)
{
    if constexpr (KS == 1) {
        convTile<V, K, C, KS, false, false>(job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow);
    } else if (left && right) {
        convTile<V, K, C, KS, true, true>(job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow);
    } else if (left) {
        convTile<V, K, C, KS, true, false>(job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow);
    } else if (right) {
        convTile<V, K, C, KS, false, true>(job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow);
    } else {
        convTile<V, K, C, KS, false, false>(job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow);
    }
}

template <class V, int K, int MaxC, int KS>
void convTileGroup(int count, const qln::detail::ConvJob& job, const float* weights, const float* bias, int block,
                   int y, const int* starts, typename V::Except leftExcept,
                   typename V::Except rightExcept, bool narrow, bool left, bool right)
{
    if constexpr (MaxC > 1) {
        if (count < MaxC) {
            convTileGroup<V, K, MaxC - 1, KS>(count, job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow,
                                          left, right);
            return;
        }
    }
    convTileEdges<V, K, MaxC, KS>(job, weights, bias, block, y, starts, leftExcept, rightExcept, narrow, left, right);
}

// Weights of each block of output channels, tap by tap, the block's channels side by side;
// channels past the layer's last get zero weights and zero bias (and are never stored).
template <int K>
void packWeights(const qln::detail::ConvJob& job, float* packed)
{
    const int taps = job.inChannels * job.kernel * job.kernel;
    const int blocks = (job.outChannels + K - 1) / K;
    for (int block = 0; block < blocks; ++block) {
        float* out = packed + static_cast<long>(block) * taps * K;
        for (int t = 0; t < taps; ++t) {
            for (int k = 0; k < K; ++k) {
                const int o = block * K + k;
                out[t * K + k] = o < job.outChannels ? job.weights[static_cast<long>(o) * taps + t] : 0.0f;
            }
        }
    }
}

// Rows up to this many columns are vectorised (wider ones take the scalar form).
constexpr int convMaxColumns = qln::detail::convMaxOutputSize;
constexpr int convMaxChunks = convMaxColumns / 4 + 1;

// K output channels and up to MaxC chunks of W columns per tile: K x MaxC accumulators.
template <class V, int K, int MaxC>
void convRun(const qln::detail::ConvJob& job)
{
    static_assert(K <= qln::detail::convMaxChannelBlock, "the packed scratch holds blocks of at most this many channels");
    constexpr int W = V::W;
    packWeights<K>(job, job.packed);

    const int m = job.outSize;
    const bool narrow = m < W;
    // Chunk starts along a row; a last chunk that would run past the row is moved back to
    // end at the row's end, so some columns are computed twice, with the same result.
    int starts[convMaxChunks];
    int chunks = 0;
    if (narrow) {
        starts[chunks++] = 0;
    } else {
        for (int x = 0; x + W <= m; x += W) starts[chunks++] = x;
        if (m % W != 0) starts[chunks++] = m - W;
    }
    const typename V::Except leftExcept = V::except(0);
    const typename V::Except rightExcept = V::except(narrow ? m - 1 : W - 1);
    const int taps = job.inChannels * job.kernel * job.kernel;
    const int blocks = (job.outChannels + K - 1) / K;
    float bias[K];

    for (int y = 0; y < m; ++y) {
        for (int block = 0; block < blocks; ++block) {
            for (int k = 0; k < K; ++k) {
                const int o = block * K + k;
                bias[k] = o < job.outChannels ? job.bias[o] : 0.0f;
            }
            const float* weights = job.packed + static_cast<long>(block) * taps * K;
            for (int first = 0; first < chunks; first += MaxC) {
                const int count = chunks - first < MaxC ? chunks - first : MaxC;
                const bool left = first == 0;
                const bool right = job.rightEdge && first + count == chunks;
                if (job.kernel == 1)
                    convTileGroup<V, K, MaxC, 1>(count, job, weights, bias, block, y, starts + first, leftExcept,
                                              rightExcept, narrow, false, false);
                else
                    convTileGroup<V, K, MaxC, 3>(count, job, weights, bias, block, y, starts + first, leftExcept,
                                              rightExcept, narrow, left, right);
            }
        }
    }
}
