// The network written out the plainest way, for comparison with the engine bit for bit:
// one output value at a time, bias first, then one rounded product per in-image tap in
// input channel, kernel row, kernel column order.
#pragma once

#include <vector>

#include "model/model.h"

namespace qln::testing {

// volatile keeps the compiler from fusing or reordering anything here either.
inline float addProduct(float sum, float input, float weight)
{
    // The product is rounded to float by itself before the addition, so each tap costs two
    // roundings; a fused multiply-add rounds once and could differ in the last bit.
    volatile float product = input * weight;
    volatile float result = sum + product;
    return result;
}

inline Tensor referenceConv(const Tensor& in, const Layer& layer, bool relu)
{
    const int n = in.size, k = layer.kernel, s = layer.stride, pad = layer.kernel / 2;
    // Rounds n / s up: n = 192 with s = 2 gives 96, and n = 5 would give 3.
    const int m = (n + s - 1) / s;
    Tensor out{layer.outChannels, m, std::vector<float>(static_cast<size_t>(layer.outChannels) * m * m)};
    for (int o = 0; o < layer.outChannels; ++o) {
        for (int y = 0; y < m; ++y) {
            for (int x = 0; x < m; ++x) {
                float sum = layer.bias[o];
                for (int i = 0; i < layer.inChannels; ++i) {
                    for (int ky = 0; ky < k; ++ky) {
                        for (int kx = 0; kx < k; ++kx) {
                            const int r = y * s + ky - pad, c = x * s + kx - pad;
                            // Taps beyond the edge add nothing, which amounts to zero padding; at
                            // y = 0 with k = 3 the whole ky = 0 row is skipped.
                            if (r < 0 || r >= n || c < 0 || c >= n) continue;
                            sum = addProduct(sum, in.data[(static_cast<size_t>(i) * n + r) * n + c],
                                             layer.weights[((static_cast<size_t>(o) * layer.inChannels + i) * k + ky) * k + kx]);
                        }
                    }
                }
                // A sum of -0.0 is not below zero and keeps its sign bit, which matters when
                // results are compared by bits.
                if (relu && sum < 0.0f) sum = 0.0f;
                out.data[(static_cast<size_t>(o) * m + y) * m + x] = sum;
            }
        }
    }
    return out;
}

// Doubles deep by repeating each value over a 2 x 2 block, then appends the skip planes. With
// skip.size 48, row 47 reads deep row 23, so deep.size must be at least half of skip.size, rounded
// up.
inline Tensor referenceJoin(const Tensor& deep, const Tensor& skip)
{
    Tensor out{deep.channels + skip.channels, skip.size, {}};
    for (int c = 0; c < deep.channels; ++c)
        for (int y = 0; y < skip.size; ++y)
            for (int x = 0; x < skip.size; ++x)
                out.data.push_back(deep.data[(static_cast<size_t>(c) * deep.size + y / 2) * deep.size + x / 2]);
    out.data.insert(out.data.end(), skip.data.begin(), skip.data.end());
    return out;
}

inline Tensor referencePredict(const std::vector<Layer>& layers, bool roi, std::vector<float> input)
{
    if (roi) {
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < 192; ++y)
                for (int x = 0; x < 192; ++x) {
                    // Pixel centres mapped into -1..1: x = 0 gives 1/192 - 1, about -0.9948, and x
                    // = 191 gives about 0.9948. The column plane comes first, then the row plane,
                    // as channels 3 and 4.
                    const float t = static_cast<float>(plane == 0 ? x : y) + 0.5f;
                    input.push_back((t + t) / 192.0f - 1.0f);
                }
    }
    const Tensor image{roi ? 5 : 3, 192, std::move(input)};
    const Tensor e1 = referenceConv(image, layers[0], true);
    const Tensor e2 = referenceConv(e1, layers[1], true);
    const Tensor e3 = referenceConv(e2, layers[2], true);
    const Tensor e4 = referenceConv(e3, layers[3], true);
    const Tensor d3 = referenceConv(referenceJoin(e4, e3), layers[4], true);
    const Tensor d2 = referenceConv(referenceJoin(d3, e2), layers[5], true);
    const Tensor d1 = referenceConv(referenceJoin(d2, e1), layers[6], true);
    // No clamp on the last layer, so its output can be negative.
    return referenceConv(d1, layers[7], false);
}

}  // namespace qln::testing
