// The network runtime: the fixed weight format and its loader, and the
// single-threaded inference engine for the built-in encoder-decoder topology.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

namespace qln {

// One convolution layer. weights[((o * inChannels + i) * kernel + ky) * kernel + kx].
struct Layer {
    int32_t inChannels = 0;
    int32_t outChannels = 0;
    int32_t kernel = 0;
    int32_t stride = 0;
    std::vector<float> weights;
    std::vector<float> bias;
};

// A square multi-channel map: data[(c * size + y) * size + x].
struct Tensor {
    int32_t channels = 0;
    int32_t size = 0;
    std::vector<float> data;
};

struct Model {
    std::vector<Layer> layers;  // exactly 8 after a successful load
    bool roi = false;           // rectangle model: two coordinate planes appended to the input

    // Reads a whole model from the stream's position to its end (binary mode).
    // Throws std::runtime_error with the loader's texts on any defect.
    explicit Model(std::istream& in);
    Model(Model&&) noexcept = default;
    Model& operator=(Model&&) noexcept = default;

    // 3 x 192 x 192 input planes (R, G, B) -> 5 x 96 x 96 raw outputs.
    Tensor predictRGB(std::vector<float> input) const;

    // 3x3 (padding 1) or 1x1 convolution; stride from the layer; clamps at 0 when relu.
    static Tensor conv(const Tensor& input, const Layer& layer, bool relu);
    // Nearest-neighbour x2 upsampling of deep, then skip's channels appended.
    static Tensor join(const Tensor& deep, const Tensor& skip);
};

}  // namespace qln
