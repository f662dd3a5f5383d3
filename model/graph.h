// Networks whose layers their file describes: a list of operations over numbered maps,
// run by the same single-threaded engine as the fixed network, with the same answers on
// every vector path and on both systems.
//
// File format (all integers signed 32-bit little-endian, no padding):
//   offset 0   magic "QLNNET01" (8 bytes, no terminator)
//   offset 8   input kind: 0 photo planes (R, G, B), 1 rectangle planes (R, G, B and the
//              two coordinate planes of the rectangle model appended by the engine)
//   offset 12  input size, must be 192
//   offset 16  weight precision: 16 (IEEE 754 half, widened exactly at load) or 32 (single)
//   offset 20  operation count, 1 to graphMaxOperations
//   offset 24  the operations, back to back; the file ends with the last one.
// Map 0 is the input (3 or 5 channels of 192 x 192); operation n makes map n + 1 from
// earlier maps named by their numbers. Each operation starts with its code:
//   1 conv:     source, outChannels, kernel (1 or 3), stride (1 or 2), relu (0 or 1), then
//               kernel x kernel x inChannels x outChannels weights in the fixed format's
//               order ((o x inChannels + i) x kernel + ky) x kernel + kx, then outChannels
//               biases, both in the file's precision. Padding kernel / 2, output size
//               (size + stride - 1) / stride. Batch normalisation is folded in at export.
//   2 add:      first, second, relu: element-wise sum of two maps of one shape
//   3 upsample: source, size: bilinear resampling to size x size, as PyTorch's
//               interpolate(mode="bilinear", align_corners=False) computes it
//   4 concat:   first, second: the channels of first, then those of second (one size)
// The last map is the network's output: 5 channels of 96 x 96.
//
// Arithmetic, which fixes every bit of the result:
//   conv     bias, then one product (input x weight, rounded, never fused) added per
//            kernel row, kernel column and input channel, in this nesting, all ascending;
//            taps in the zero padding add a product of zero. relu: a value below 0 becomes 0.
//   add      first + second, then relu.
//   upsample with source position s = max(scale x (d + 0.5) - 0.5, 0), scale = in / out,
//            i0 = floor(s), i1 = min(i0 + 1, in - 1), l1 = s - i0, l0 = 1 - l1 per axis:
//            l0y x (l0x x v(i0y, i0x) + l1x x v(i0y, i1x)) + l1y x (l0x x v(i1y, i0x) + l1x x v(i1y, i1x)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "model/model.h"

namespace qln {

// Hard limits: a file outside them is refused before any large allocation.
inline constexpr int32_t graphMaxOperations = 1024;
inline constexpr int32_t graphMaxChannels = 2048;
inline constexpr size_t graphMaxFileBytes = size_t{96} << 20;       // the file itself
inline constexpr int64_t graphMaxWeights = int64_t{24} << 20;       // all weights and biases
inline constexpr int64_t graphMaxLiveValues = int64_t{24} << 20;    // maps held at once during a run
inline constexpr int64_t graphMaxMultiplyAdds = int64_t{20} << 30;  // one run: ten times the shipped networks'

enum class GraphOpKind : int32_t { conv = 1, add = 2, upsample = 3, concat = 4 };

// One operation; map numbers refer to earlier maps (0 is the input).
struct GraphOp {
    GraphOpKind kind = GraphOpKind::conv;
    int32_t first = 0;   // conv, upsample: the source; add, concat: the first operand
    int32_t second = 0;  // add, concat: the second operand
    int32_t outChannels = 0;  // conv
    int32_t kernel = 0;       // conv: 1 or 3
    int32_t stride = 0;       // conv: 1 or 2
    int32_t size = 0;         // upsample: the output size
    bool relu = false;        // conv, add
    // conv: the weights in the engine's order (see graphWeightIndex), kept in the file's
    // precision: single precision in weights, or the halves in halfWeights (the other empty),
    // which the engine widens as it goes, so that a network costs no more memory than its file.
    std::vector<float> weights;
    std::vector<uint16_t> halfWeights;
    std::vector<float> bias;  // conv: outChannels values, then zeros to a whole block

    // The weight at a graphWeightIndex, widened when it is held as a half.
    float weightAt(size_t index) const;
};

// Output channels the engine computes side by side; weights and biases are stored in
// whole blocks of this many channels, zero past the layer's last.
inline constexpr int32_t graphChannelBlock = 16;

// Where GraphOp::weights holds the weight of output channel o, input channel i, kernel row
// ky and column kx: block of output channels, kernel row, kernel column, input channel,
// then the block's channels side by side, the order in which the engine reads them.
inline size_t graphWeightIndex(int32_t o, int32_t i, int32_t ky, int32_t kx, int32_t inChannels, int32_t kernel)
{
    const size_t block = static_cast<size_t>(o / graphChannelBlock);
    return (((block * kernel + ky) * kernel + kx) * inChannels + i) * graphChannelBlock + o % graphChannelBlock;
}

// The shape of a map: channels x size x size.
struct GraphShape {
    int32_t channels = 0;
    int32_t size = 0;
};

struct Graph {
    std::vector<GraphOp> ops;
    std::vector<GraphShape> shapes;  // of every map, the input first
    bool roi = false;                // rectangle planes: the coordinate planes are appended
    bool halfPrecision = false;      // how the weights were stored in the file

    // Reads a whole network from the stream's position to its end (binary mode), all or
    // nothing. Throws std::runtime_error with one of the texts of graph_load.cpp.
    explicit Graph(std::istream& in);
    Graph(Graph&&) noexcept = default;
    Graph& operator=(Graph&&) noexcept = default;

    // 3 x 192 x 192 input planes (R, G, B) -> 5 x 96 x 96 raw outputs, as Model::predictRGB.
    Tensor predictRGB(std::vector<float> input) const;

    // Multiply-adds of one run (convolutions only).
    int64_t multiplyAdds() const;
    // Weights and biases in all.
    int64_t weightCount() const;
};

// The magic of the described format.
inline constexpr char graphMagic[9] = "QLNNET01";

}  // namespace qln
