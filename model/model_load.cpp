/*
 * Parses a model stream and accepts it only when its header and every layer shape match the
 * built-in network. The constructor reads the header, then shape, weights and biases layer by
 * layer, and throws at the first defect. Layers collect in a local vector that becomes the member
 * only after the last check.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "model/model.h"

namespace qln {
namespace {

// Integers and floats are copied from the file's bytes without swapping.
static_assert(std::endian::native == std::endian::little, "the model format is little-endian");

// The topology is built into the engine; a file only supplies weights of exactly these shapes.
struct LayerShape {
    int32_t inChannels;
    int32_t outChannels;
    int32_t kernel;
    int32_t stride;
};

// From the fifth layer on, inputs depend on joins: 72 = 40 + 32, 48 = 28 + 20, 32 = 20 + 12.
// Changing an output count means changing the layers that read it too.
constexpr std::array<LayerShape, 8> builtInLayers{{
    {3, 12, 3, 2},
    {12, 20, 3, 2},
    {20, 32, 3, 2},
    {32, 40, 3, 2},
    {72, 28, 3, 1},
    {48, 20, 3, 1},
    {32, 16, 3, 1},
    {16, 5, 1, 1},
}};

constexpr int32_t inputSize = 192;
// Three colour planes plus the two coordinate planes.
constexpr int32_t roiInputChannels = 5;

// A read that comes up short leaves 0, so a truncated field can never pass for a valid one.
int32_t readInt(std::istream& in)
{
    char bytes[4];
    in.read(bytes, 4);
    if (in.gcount() != 4) return 0;
    int32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// A single NaN or infinity would spread through the sums into the outputs.
bool allFinite(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

void readFloats(std::istream& in, std::vector<float>& values)
{
    // The vector must already have its final size, which sets the number of bytes read. A short
    // read shows only in the stream's state, which the caller tests.
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace

Model::Model(std::istream& in)
{
    char magic[8];
    in.read(magic, 8);
    if (in.fail()) throw std::runtime_error("bad model header");
    roi = std::memcmp(magic, "QLNROI02", 8) == 0;
    if (!roi && std::memcmp(magic, "QLNCNN01", 8) != 0) throw std::runtime_error("bad model header");

    const int32_t size = readInt(in);
    const int32_t count = readInt(in);
    // A field cut short was read as 0, which matches neither expected value.
    if (size != inputSize || count != static_cast<int32_t>(builtInLayers.size()))
        throw std::runtime_error("bad model dimensions");

    std::vector<Layer> loaded;
    loaded.reserve(builtInLayers.size());
    for (size_t index = 0; index < builtInLayers.size(); ++index) {
        char head[16];
        in.read(head, 16);
        if (in.fail()) throw std::runtime_error("short model");
        Layer layer;
        std::memcpy(&layer.inChannels, head, 4);
        std::memcpy(&layer.outChannels, head + 4, 4);
        std::memcpy(&layer.kernel, head + 8, 4);
        std::memcpy(&layer.stride, head + 12, 4);

        LayerShape expected = builtInLayers[index];
        if (index == 0 && roi) expected.inChannels = roiInputChannels;
        // Tested before the buffers are sized, so numbers from a damaged file never decide how
        // much memory is requested.
        if (layer.inChannels != expected.inChannels || layer.outChannels != expected.outChannels ||
            layer.kernel != expected.kernel || layer.stride != expected.stride)
            throw std::runtime_error("bad layer");

        // The first layer of a three-plane model gets 3 * 3 * 3 * 12 = 324 weights and 12 biases.
        layer.weights.resize(static_cast<size_t>(layer.kernel) * layer.kernel * layer.inChannels * layer.outChannels);
        layer.bias.resize(static_cast<size_t>(layer.outChannels));
        readFloats(in, layer.weights);
        readFloats(in, layer.bias);
        if (in.fail()) throw std::runtime_error("short weights");

        if (!allFinite(layer.weights)) throw std::runtime_error("bad weight");
        if (!allFinite(layer.bias)) throw std::runtime_error("bad bias");
        loaded.push_back(std::move(layer));
    }

    // The stream must end right after the last bias.
    if (in.peek() != std::istream::traits_type::eof()) throw std::runtime_error("extra model bytes");
    layers = std::move(loaded);
}

}  // namespace qln
