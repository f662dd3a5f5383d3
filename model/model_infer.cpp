/*
 * Runs the encoder-decoder network on one input image. Four convolutions shrink the map from 192
 * to 96, 48, 24 and 12; three rounds of upsampling, joining with the encoder map of the same size
 * and convolving bring it back to 96, and a last one without the clamp gives the raw outputs.
 * predictWith hands the whole run to the vector code where that is possible and otherwise works
 * map by map.
 */
#include <stdexcept>
#include <utility>

#include "model/conv_engine.h"
#include "model/model.h"

namespace qln {
namespace {

constexpr int32_t inputSize = 192;
constexpr size_t rgbValues = 3 * static_cast<size_t>(inputSize) * inputSize;
constexpr size_t roiValues = 5 * static_cast<size_t>(inputSize) * inputSize;

void appendCoordinatePlanes(std::vector<float>& values)
{
    // The colour planes stay in front; the new ones follow as channel 3 (x) and channel 4 (y).
    values.resize(roiValues);
    const size_t plane = static_cast<size_t>(inputSize) * inputSize;
    float* xs = values.data() + 3 * plane;
    float* ys = values.data() + 4 * plane;
    for (int32_t y = 0; y < inputSize; ++y) {
        const float valueY = detail::pixelCoordinate(y, inputSize);
        for (int32_t x = 0; x < inputSize; ++x) {
            xs[y * inputSize + x] = detail::pixelCoordinate(x, inputSize);
            ys[y * inputSize + x] = valueY;
        }
    }
}

}  // namespace

float detail::pixelCoordinate(int32_t index, int32_t size)
{
    // Pixel centres are mapped into -1 to 1. For size 192, index 0 gives 1/192 - 1 = -0.9948 and
    // index 191 gives 383/192 - 1 = 0.9948.
    const float centre = static_cast<float>(index) + 0.5f;
    return (centre + centre) / static_cast<float>(size) - 1.0f;
}

Tensor detail::predictWith(ConvPath path, const Model& model, std::vector<float> input)
{
    if (input.size() != rgbValues) throw std::runtime_error("invalid input tensor");
    if (path != ConvPath::scalar && convPathSupported(path) && networkFitsVectorRun(model))
        return runNetworkVector(path, model, input, inputSize);  // adds the coordinate planes itself

    if (model.roi) appendCoordinatePlanes(input);

    // The defining form, map by map.
    const auto& layers = model.layers;
    const auto join = Model::join;
    Tensor image{model.roi ? 5 : 3, inputSize, std::move(input)};
    Tensor e1 = detail::convWith(path, image, layers[0], true);
    // Each map is emptied after its last use to keep peak memory low; e1, e2 and e3 have to live
    // until their join.
    image = Tensor{};
    Tensor e2 = detail::convWith(path, e1, layers[1], true);
    Tensor e3 = detail::convWith(path, e2, layers[2], true);
    Tensor e4 = detail::convWith(path, e3, layers[3], true);
    // The join stacks the 40 channels of e4 on the 32 of e3, which makes the 72 that layer 4
    // takes.
    Tensor d3 = detail::convWith(path, join(e4, e3), layers[4], true);
    e4 = Tensor{};
    e3 = Tensor{};
    Tensor d2 = detail::convWith(path, join(d3, e2), layers[5], true);
    d3 = Tensor{};
    e2 = Tensor{};
    Tensor d1 = detail::convWith(path, join(d2, e1), layers[6], true);
    d2 = Tensor{};
    e1 = Tensor{};
    return detail::convWith(path, d1, layers[7], false);
}

Tensor Model::predictRGB(std::vector<float> input) const
{
    return detail::predictWith(detail::fastestConvPath(), *this, std::move(input));
}

Tensor Model::conv(const Tensor& input, const Layer& layer, bool relu)
{
    return detail::convWith(detail::fastestConvPath(), input, layer, relu);
}

Tensor Model::join(const Tensor& deep, const Tensor& skip)
{
    // Compared in 64 bits, so that doubling a large size cannot overflow.
    if (static_cast<int64_t>(skip.size) != 2 * static_cast<int64_t>(deep.size)) throw std::runtime_error("bad join");
    const size_t deepPlane = static_cast<size_t>(deep.size) * deep.size;
    const size_t plane = static_cast<size_t>(skip.size) * skip.size;
    if (deep.data.size() != deep.channels * deepPlane || skip.data.size() != skip.channels * plane)
        throw std::runtime_error("bad join");

    Tensor joined{deep.channels + skip.channels, skip.size, {}};
    joined.data.resize(joined.channels * plane);
    float* out = joined.data.data();
    for (int32_t c = 0; c < deep.channels; ++c) {
        const float* source = deep.data.data() + c * deepPlane;
        for (int32_t y = 0; y < skip.size; ++y) {
            // Integer halving uses every source row and column twice: output rows 0 and 1 read row
            // 0, rows 2 and 3 read row 1.
            const float* row = source + static_cast<size_t>(y / 2) * deep.size;
            for (int32_t x = 0; x < skip.size; ++x) *out++ = row[x / 2];
        }
    }
    // out now points just past the upsampled channels, where those of skip begin.
    std::copy(skip.data.begin(), skip.data.end(), out);
    return joined;
}

}  // namespace qln
