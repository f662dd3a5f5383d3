// Model files for the tests, written with the production writer.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/model_save.h"

namespace qln::testing {

// The fields stand in the same order as the four integers at the start of a layer record.
struct Shape {
    int32_t inChannels, outChannels, kernel, stride;
};

// The eight layer shapes every model file must carry (first layer: 5 inputs for the rectangle model).
inline std::vector<Shape> builtInShapes(bool roi)
{
    // Inputs have to match what is joined: 72 = 40 + 32, 48 = 28 + 20 and 32 = 20 + 12, each a
    // deeper layer's outputs plus those of an earlier one. Changing one output count means
    // changing the input count that uses it.
    return {{roi ? 5 : 3, 12, 3, 2}, {12, 20, 3, 2}, {20, 32, 3, 2}, {32, 40, 3, 2},
            {72, 28, 3, 1},          {48, 20, 3, 1}, {32, 16, 3, 1}, {16, 5, 1, 1}};
}

// Fills both vectors to the lengths the shape calls for. Tests then alter single values or remove
// one to get a layer with a known defect.
inline Layer constantLayer(const Shape& s, float weight, float bias)
{
    Layer layer{s.inChannels, s.outChannels, s.kernel, s.stride, {}, {}};
    layer.weights.assign(static_cast<size_t>(s.kernel) * s.kernel * s.inChannels * s.outChannels, weight);
    layer.bias.assign(static_cast<size_t>(s.outChannels), bias);
    return layer;
}

// Weights scaled like a trained network's (about 1 / sqrt(fan-in)) so activations stay in range.
inline Layer randomLayer(const Shape& s, std::mt19937& random)
{
    Layer layer = constantLayer(s, 0.0f, 0.0f);
    // With a 3x3 kernel and 3 inputs the fan-in is 27, so weights lie within about 0.33 of zero.
    const float scale = 1.7f / std::sqrt(static_cast<float>(s.kernel * s.kernel * s.inChannels));
    std::uniform_real_distribution<float> weight(-scale, scale);
    std::uniform_real_distribution<float> bias(-0.2f, 0.2f);
    for (float& w : layer.weights) w = weight(random);
    for (float& b : layer.bias) b = bias(random);
    return layer;
}

inline std::vector<Layer> randomLayers(bool roi, uint32_t seed)
{
    // One generator serves all layers in turn, so equal seed and kind give equal layers within a
    // build, while no two layers repeat the same sequence.
    std::mt19937 random(seed);
    std::vector<Layer> layers;
    for (const Shape& s : builtInShapes(roi)) layers.push_back(randomLayer(s, random));
    return layers;
}

inline std::string modelBytes(const std::vector<Layer>& layers, bool roi)
{
    std::ostringstream out(std::ios::binary);
    saveModel(out, layers, roi);
    return out.str();
}

inline Model loadModel(const std::string& bytes)
{
    std::istringstream in(bytes, std::ios::binary);
    return Model(in);
}

// Equal arguments give equal values, so tests can call it twice to get the same input.
inline std::vector<float> randomInput(size_t count, uint32_t seed, float low = 0.0f, float high = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(count);
    for (float& v : values) v = value(random);
    return values;
}

}  // namespace qln::testing
