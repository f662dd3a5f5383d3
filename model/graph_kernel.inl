// The described network's convolution, written once over a small vector interface V and
// included by each instruction-set file inside its own anonymous namespace.
//
// A tile is P output pixels of one row by NV vectors of output channels: P x NV sums in
// registers. For each kernel row, the kernel columns and input channels that one output
// pixel reads lie side by side in the bordered map (the kernel columns are neighbouring
// pixels), so the taps run as one contiguous stretch of kernel x inChannels values per
// pixel; each step loads NV weight vectors and broadcasts one input value per pixel.
// Every sum receives its products in the order graph.h defines, whatever P and NV are.
//
// Needs: the vector type V (W lanes) with load, store, broadcast, add, mul and reluMax, and
// widenHalves(halves, floats, count) widening IEEE halves exactly.

// Registers of the instruction set: 32 with AVX-512, 16 otherwise.
template <class V>
constexpr int graphRegisters()
{
    return V::W == 16 ? 32 : 16;
}

// Pixels per tile for NV channel vectors: as many sums as the registers hold beside the
// weights and the broadcast value, rounded to a size that divides the usual map widths.
template <class V, int NV>
constexpr int graphTilePixels()
{
    if constexpr (graphRegisters<V>() == 32) return NV == 1 ? 24 : NV == 2 ? 12 : NV == 3 ? 8 : 6;
    return NV == 1 ? 12 : 6;
}

// count taps of the P pixels, read at row[p x step + t] for t below count, against the
// weights from w on (block floats apart), added to the sums in order.
template <class V, int NV, int P>
__attribute__((always_inline)) inline void graphStretch(typename V::R (&acc)[P][NV], const float* const (&w)[NV],
                                                        const float* row, long step, long count)
{
    using R = typename V::R;
    constexpr int block = qln::graphChannelBlock;
    for (long t = 0; t < count; ++t) {
        R wt[NV];
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) wt[v] = V::load(w[v] + t * block);
#pragma GCC unroll 24
        for (int p = 0; p < P; ++p) {
            const R in = V::broadcast(row[p * step + t]);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) acc[p][v] = V::add(acc[p][v], V::mul(in, wt[v]));
        }
    }
}

template <class V, int NV, int P>
void graphTile(const qln::detail::GraphConvJob& job, int c0, int y, int x0)
{
    using R = typename V::R;
    constexpr int W = V::W;
    constexpr int block = qln::graphChannelBlock;
    const int kernel = job.kernel;
    const long inChannels = job.inChannels;
    const long taps = kernel * kernel * inChannels;
    const long run = kernel * inChannels;
    const int shift = kernel == 3 ? 0 : 1;  // a 1 x 1 kernel reads the pixel itself, past the border
    const long pitch = job.inSize + 2;

    const float* weights[NV];
    R acc[P][NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int c = c0 + v * W;
        weights[v] = job.weights + static_cast<long>(c / block - job.weightBlockOffset) * taps * block + c % block;
        const R b = V::load(job.bias + c);
#pragma GCC unroll 24
        for (int p = 0; p < P; ++p) acc[p][v] = b;
    }
    for (int ky = 0; ky < kernel; ++ky) {
        const long pixel = (y * job.stride + shift + ky) * pitch + x0 * job.stride + shift;
        const float* w[NV];
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) w[v] = weights[v] + ky * run * block;
        if (job.second == nullptr) {
            // One map: the kernel columns are neighbouring pixels, one stretch per kernel row.
            graphStretch<V, NV, P>(acc, w, job.input + pixel * inChannels, job.stride * inChannels, run);
            continue;
        }
        // Two maps read as their concatenation: per kernel column the first map's channels,
        // then the second's.
        const long firstChannels = inChannels - job.secondChannels;
        const long secondChannels = job.secondChannels;
        for (int kx = 0; kx < kernel; ++kx) {
            graphStretch<V, NV, P>(acc, w, job.input + (pixel + kx) * firstChannels, job.stride * firstChannels,
                                   firstChannels);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) w[v] += firstChannels * block;
            graphStretch<V, NV, P>(acc, w, job.second + (pixel + kx) * secondChannels, job.stride * secondChannels,
                                   secondChannels);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) w[v] += secondChannels * block;
        }
    }

    const long outPitch = job.outSize + 2;
    const long outChannels = job.outChannels;
    for (int p = 0; p < P; ++p) {
        const long pixel = ((y + 1) * outPitch + x0 + p + 1) * outChannels;
        for (int v = 0; v < NV; ++v) {
            const int c = c0 + v * W;
            float* out = job.output + pixel + c;
            const float* residual = job.residual ? job.residual + pixel + c : nullptr;
            if (c + W <= job.endChannel) {
                R value = acc[p][v];
                if (residual) value = V::add(value, V::load(residual));
                if (job.relu) value = V::reluMax(value);
                V::store(out, value);
            } else {
                // The last channels of the layer: only those that exist are read and written.
                alignas(64) float lanes[W];
                V::store(lanes, acc[p][v]);
                for (int lane = 0; c + lane < job.endChannel; ++lane) {
                    float value = lanes[lane];
                    if (residual) value = value + residual[lane];
                    if (job.relu && value < 0.0f) value = 0.0f;
                    out[lane] = value;
                }
            }
        }
    }
}

// A tile of count pixels, count at most P.
template <class V, int NV, int P>
void graphTileOf(int count, const qln::detail::GraphConvJob& job, int c0, int y, int x0)
{
    if constexpr (P > 1) {
        if (count < P) {
            graphTileOf<V, NV, P - 1>(count, job, c0, y, x0);
            return;
        }
    }
    graphTile<V, NV, P>(job, c0, y, x0);
}

// Every output pixel for the channel vectors from c0: the weights of these channels stay
// in the cache while the rows pass under them.
template <class V, int NV>
void graphChannelGroup(const qln::detail::GraphConvJob& job, int c0)
{
    constexpr int P = graphTilePixels<V, NV>();
    const int m = job.outSize;
    for (int y = 0; y < m; ++y) {
        int x0 = 0;
        for (; x0 + P <= m; x0 += P) graphTile<V, NV, P>(job, c0, y, x0);
        if (x0 < m) graphTileOf<V, NV, P - 1>(m - x0, job, c0, y, x0);
    }
}

// The job's channels in groups of at most MaxNV vectors (the last group as few as it
// needs). Half weights are widened stretch by stretch of graphWidenedChannels channels,
// each once for the whole map; widening is exact, so the sums are those of single weights.
template <class V, int MaxNV>
void graphConvRun(const qln::detail::GraphConvJob& job)
{
    constexpr int W = V::W;
    constexpr int stretch = qln::detail::graphWidenedChannels;
    static_assert(MaxNV * W <= stretch && stretch % (MaxNV * W) == 0, "groups lie whole inside a widened stretch");
    constexpr int block = qln::graphChannelBlock;
    const long taps = static_cast<long>(job.kernel) * job.kernel * job.inChannels;
    for (int s0 = job.firstChannel; s0 < job.endChannel; s0 += stretch) {
        qln::detail::GraphConvJob part = job;
        part.firstChannel = s0;
        part.endChannel = s0 + stretch < job.endChannel ? s0 + stretch : job.endChannel;
        if (job.halfWeights) {
            const long firstBlock = s0 / block;
            const long blocks = (part.endChannel + block - 1) / block - firstBlock;
            widenHalves(job.halfWeights + firstBlock * taps * block, job.scratch, blocks * taps * block);
            part.weights = job.scratch;
            part.weightBlockOffset = static_cast<int32_t>(firstBlock);
        }
        for (int c0 = part.firstChannel; c0 < part.endChannel; c0 += MaxNV * W) {
            const int vectors = (part.endChannel - c0 + W - 1) / W;
            if (vectors >= MaxNV) {
                graphChannelGroup<V, MaxNV>(part, c0);
            } else if constexpr (MaxNV >= 4) {
                if (vectors == 3) graphChannelGroup<V, 3>(part, c0);
                else if (vectors == 2) graphChannelGroup<V, 2>(part, c0);
                else graphChannelGroup<V, 1>(part, c0);
            } else {
                graphChannelGroup<V, 1>(part, c0);
            }
        }
    }
}

// The ceiling of this form on this processor: independent sums, each receiving one rounded
// product per step from registers only, as the tiles do without their loads. Each product
// reads the neighbouring sum of the step before, so that nothing can be hoisted out of the
// loop while enough sums stay in flight to hide the latencies. The benchmarks divide a
// convolution's rate by this one's.
template <class V>
constexpr int graphPeakSums()
{
    return graphRegisters<V>() == 32 ? 24 : 14;
}

template <class V>
float graphPeakRun(long steps, float seed)
{
    using R = typename V::R;
    constexpr int N = graphPeakSums<V>();
    R acc[N];
    const R b = V::broadcast(1.0f);
#pragma GCC unroll 24
    for (int k = 0; k < N; ++k) acc[k] = V::broadcast(seed + static_cast<float>(k));
    for (long s = 0; s < steps; ++s) {
        const R first = acc[0];
#pragma GCC unroll 24
        for (int k = 0; k < N; ++k) acc[k] = V::add(acc[k], V::mul(k + 1 < N ? acc[k + 1] : first, b));
    }
    alignas(64) float lanes[V::W];
    R total = acc[0];
    for (int k = 1; k < N; ++k) total = V::add(total, acc[k]);
    V::store(lanes, total);
    return lanes[0];
}
