/*
 * Builds models in memory from layer lists, runs them on synthetic images and compares the output
 * planes with values worked out by hand. The whole-network tests pass their layers through
 * modelBytes and loadModel before calling predictRGB, so they depend on the writer and the loader
 * too. Other tests call Model::conv and Model::join directly on small tensors, where padding,
 * stride and shape checks show without the rest of the network. Tensor data runs plane by plane,
 * then row by row: element (c, y, x) sits at (c * size + y) * size + x.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "model_files.h"

namespace qln::testing {
namespace {

constexpr size_t rgbValues = 3 * 192 * 192;

// Returns "" when prediction succeeds. Only std::runtime_error is turned into text; an exception
// of another type escapes and fails the calling test.
std::string predictError(const Model& model, size_t values)
{
    try {
        model.predictRGB(std::vector<float>(values, 0.5f));
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

std::vector<Layer> constantLayers(bool roi, float weight, float hiddenBias, float outputBias)
{
    std::vector<Layer> layers;
    const std::vector<Shape> shapes = builtInShapes(roi);
    // Index 7 is the last of the eight layers. Its bias is a separate argument because no relu
    // follows it, so it reaches the output unchanged.
    for (size_t i = 0; i < shapes.size(); ++i) layers.push_back(constantLayer(shapes[i], weight, i == 7 ? outputBias : hiddenBias));
    return layers;
}

TEST(Inference, InputMustHoldThreePlanes)
{
    for (bool roi : {false, true}) {
        const Model model = loadModel(modelBytes(randomLayers(roi, 3), roi));
        // Five full planes are refused for both kinds. The rectangle model's first layer has 5
        // inputs, but the caller still supplies 3 planes and the model adds the other two.
        for (size_t values : {size_t{0}, rgbValues - 1, rgbValues + 1, size_t{5 * 192 * 192}})
            EXPECT_EQ(predictError(model, values), "invalid input tensor") << "roi " << roi << ", " << values << " values";
        EXPECT_EQ(predictError(model, rgbValues), "");
    }
}

TEST(Inference, OutputIsFivePlanesOf96)
{
    const Model model = loadModel(modelBytes(randomLayers(false, 3), false));
    const Tensor output = model.predictRGB(randomInput(rgbValues, 1));
    EXPECT_EQ(output.channels, 5);
    EXPECT_EQ(output.size, 96);
    EXPECT_EQ(output.data.size(), 5u * 96 * 96);
    // const and without state: the same input gives the same bits again
    const Tensor again = model.predictRGB(randomInput(rgbValues, 1));
    EXPECT_EQ(std::memcmp(output.data.data(), again.data.data(), output.data.size() * sizeof(float)), 0);
}

TEST(Inference, ZeroWeightsGiveTheLastBiasEverywhere)
{
    for (bool roi : {false, true}) {
        const Model model = loadModel(modelBytes(constantLayers(roi, 0.0f, 0.75f, -0.25f), roi));
        const Tensor output = model.predictRGB(randomInput(rgbValues, 2));
        // Hidden maps hold 0.75, but the next layer multiplies them by 0, which leaves -0.25 at
        // the end. The negative value also shows that the last layer is not clamped.
        for (float v : output.data) ASSERT_EQ(v, -0.25f) << "roi " << roi;
    }
}

// Negative biases with zero weights: relu makes every hidden map 0, so a last layer that
// adds all of its inputs still yields only its bias.
TEST(Inference, ReluClampsNegativeHiddenMapsToZero)
{
    std::vector<Layer> layers = constantLayers(false, 0.0f, -2.0f, 0.5f);
    std::fill(layers[7].weights.begin(), layers[7].weights.end(), 1.0f);
    const Model model = loadModel(modelBytes(layers, false));
    const Tensor output = model.predictRGB(randomInput(rgbValues, 3));
    for (float v : output.data) ASSERT_EQ(v, 0.5f);

    const Layer negative = constantLayer({2, 3, 3, 1}, 0.0f, -1.0f);
    const Tensor input{2, 5, std::vector<float>(50, 1.0f)};
    // -0.0f == 0.0f is true, so the sign bit is tested separately: a clamped value has to be
    // positive zero.
    for (float v : Model::conv(input, negative, true).data) EXPECT_TRUE(v == 0.0f && !std::signbit(v));
    for (float v : Model::conv(input, negative, false).data) EXPECT_EQ(v, -1.0f);
}

// Output column x of a stride-2 3x3 layer reads input columns 2x - 1, 2x, 2x + 1: column -1 counts as 0.
TEST(Inference, StrideTwoReadsColumnMinusOneAsZero)
{
    const Tensor ones{1, 192, std::vector<float>(192 * 192, 1.0f)};
    struct Case {
        int kx;
        float column0, column95;
    };
    // With an input of ones, a single weight of 1 at kx shows whether the column it reads exists.
    // For kx 0, output column 0 reads column -1 and gives 0, while column 95 reads 189 and gives
    // 1. For kx 2, column 95 reads 2 * 95 + 1 = 191, the last real column, so nothing is lost on
    // the right.
    for (const Case& c : {Case{0, 0.0f, 1.0f}, Case{1, 1.0f, 1.0f}, Case{2, 1.0f, 1.0f}}) {
        Layer layer = constantLayer({1, 1, 3, 2}, 0.0f, 0.0f);
        layer.weights[1 * 3 + c.kx] = 1.0f;  // middle kernel row
        const Tensor output = Model::conv(ones, layer, false);
        ASSERT_EQ(output.size, 96);
        for (int y = 0; y < 96; ++y) {
            EXPECT_EQ(output.data[y * 96 + 0], c.column0) << "kx " << c.kx << " row " << y;
            EXPECT_EQ(output.data[y * 96 + 1], 1.0f) << "kx " << c.kx << " row " << y;
            EXPECT_EQ(output.data[y * 96 + 95], c.column95) << "kx " << c.kx << " row " << y;
        }
    }
    // The top kernel row reads row -1 for output row 0.
    Layer top = constantLayer({1, 1, 3, 2}, 0.0f, 0.0f);
    // Index 1 is kernel row 0, middle column. Output row 1 reads input row 2 * 1 - 1 = 1, which
    // exists, so only row 0 loses its value.
    top.weights[1] = 1.0f;
    const Tensor output = Model::conv(ones, top, false);
    EXPECT_EQ(output.data[0 * 96 + 10], 0.0f);
    EXPECT_EQ(output.data[1 * 96 + 10], 1.0f);
}

TEST(Inference, OutputSizeRoundsUp)
{
    struct Case {
        int size, stride, kernel, expected;
    };
    // The expected size is (size + stride - 1) / stride in integers: 7 with stride 2 gives 8 / 2 =
    // 4, and a single pixel still gives 1.
    for (const Case& c : {Case{192, 2, 3, 96}, Case{12, 2, 3, 6}, Case{7, 2, 3, 4}, Case{1, 2, 3, 1}, Case{24, 1, 3, 24},
                          Case{96, 1, 1, 96}}) {
        const Tensor input{1, c.size, std::vector<float>(static_cast<size_t>(c.size) * c.size, 1.0f)};
        EXPECT_EQ(Model::conv(input, constantLayer({1, 2, c.kernel, c.stride}, 1.0f, 0.0f), false).size, c.expected)
            << c.size << " / " << c.stride;
    }
}

TEST(Inference, ConvolutionRefusesShapesThatDoNotAgree)
{
    const Tensor input{3, 8, std::vector<float>(3 * 64, 1.0f)};
    Layer tooManyInputs = constantLayer({4, 2, 3, 1}, 1.0f, 0.0f);
    Layer shortWeights = constantLayer({3, 2, 3, 1}, 1.0f, 0.0f);
    // The declared shape stays the same and one value is missing, so the check has to compare the
    // vector length with the shape.
    shortWeights.weights.pop_back();
    Layer shortBias = constantLayer({3, 2, 3, 1}, 1.0f, 0.0f);
    shortBias.bias.pop_back();
    // constantLayer does not size anything by the stride, so weights and bias are complete here
    // and the zero stride is the sole reason to refuse.
    Layer zeroStride = constantLayer({3, 2, 3, 0}, 1.0f, 0.0f);
    for (const Layer* layer : {&tooManyInputs, &shortWeights, &shortBias, &zeroStride})
        EXPECT_THROW(Model::conv(input, *layer, true), std::runtime_error);
    const Tensor shortData{3, 8, std::vector<float>(3 * 64 - 1, 1.0f)};
    EXPECT_THROW(Model::conv(shortData, constantLayer({3, 2, 3, 1}, 1.0f, 0.0f), true), std::runtime_error);
}

TEST(Inference, JoinUpsamplesDeepAndAppendsSkip)
{
    Tensor deep{40, 12, randomInput(40 * 12 * 12, 6, -1.0f, 1.0f)};
    Tensor skip{32, 24, randomInput(32 * 24 * 24, 7, -1.0f, 1.0f)};
    const Tensor joined = Model::join(deep, skip);
    ASSERT_EQ(joined.channels, 72);
    ASSERT_EQ(joined.size, 24);
    ASSERT_EQ(joined.data.size(), 72u * 24 * 24);
    for (int y : {0, 1})
        for (int x : {0, 1}) EXPECT_EQ(joined.data[y * 24 + x], deep.data[0]);
    // Each deep pixel fills a 2x2 block without blending: joined pixel (5, 8) copies deep pixel
    // (2, 4).
    for (int c = 0; c < 40; ++c)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(joined.data[(c * 24 + y) * 24 + x], deep.data[(c * 12 + y / 2) * 12 + x / 2]);
    EXPECT_TRUE(std::equal(skip.data.begin(), skip.data.end(), joined.data.begin() + 40 * 24 * 24));
}

TEST(Inference, JoinNeedsTwiceTheSize)
{
    const Tensor deep{2, 12, std::vector<float>(2 * 144)};
    // 24 would be the right size. 25 matters because 25 / 2 is 12 in integers, so a check that
    // halves the skip size would let it through.
    for (int size : {12, 23, 25, 48}) {
        const Tensor skip{1, size, std::vector<float>(static_cast<size_t>(size) * size)};
        try {
            Model::join(deep, skip);
            // Without this line a join that throws nothing would pass unnoticed.
            ADD_FAILURE() << "size " << size;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "bad join");
        }
    }
}

// A rectangle model sees x and y of each pixel: with layers that only pass coordinate
// planes through (centre or side taps, weight 1 or -1), the output shows their values.
TEST(Inference, RectangleModelAppendsCoordinatePlanes)
{
    std::vector<Layer> layers = constantLayers(true, 0.0f, 0.0f, 0.0f);
    // Weights are ordered by output channel, input channel, kernel row, then kernel column. The
    // returned reference points into the layer's vector, so it is valid only while that vector
    // keeps its size.
    auto weight = [](Layer& l, int o, int i, int ky, int kx) -> float& {
        return l.weights[((static_cast<size_t>(o) * l.inChannels + i) * l.kernel + ky) * l.kernel + kx];
    };
    // Inputs 0 to 2 are the colour planes, 3 is X and 4 is Y. Colour weights stay 0, so the random
    // image has no effect on the result.
    weight(layers[0], 0, 3, 1, 2) = 1.0f;   // e1[0](y, x) = relu(X(2x + 1))
    // X is negative in the left half and relu would erase it there; the weight of -1 turns it
    // positive so that it can be observed.
    weight(layers[0], 1, 3, 1, 1) = -1.0f;  // e1[1](y, x) = relu(-X(2x))
    weight(layers[0], 2, 4, 1, 1) = -1.0f;  // e1[2](y, x) = relu(-Y(2y))
    for (int o = 0; o < 3; ++o) weight(layers[6], o, 20 + o, 1, 1) = 1.0f;  // e1 is joined after d2's 20 planes
    for (int o = 0; o < 3; ++o) weight(layers[7], o, o, 0, 0) = 1.0f;
    const Model model = loadModel(modelBytes(layers, true));
    const Tensor output = model.predictRGB(randomInput(rgbValues, 9));
    const auto at = [&](int c, int y, int x) { return output.data[(c * 96 + y) * 96 + x]; };
    // X at column c is (2c + 1) / 192 - 1, so column 191 gives 383 / 192 - 1. That quotient has no
    // exact float, hence the tolerance.
    EXPECT_NEAR(at(0, 40, 95), 0.9947917f, 1e-7f);   // X at column 191
    EXPECT_NEAR(at(1, 40, 0), 0.9947917f, 1e-7f);    // -X at column 0
    EXPECT_NEAR(at(2, 0, 17), 0.9947917f, 1e-7f);    // -Y at row 0
    // 195 / 192 - 1 is exactly 0.015625 in binary, so an exact comparison works here.
    EXPECT_EQ(at(0, 7, 48), (97.5f + 97.5f) / 192.0f - 1.0f);  // X at column 97
    EXPECT_EQ(at(0, 0, 0), 0.0f);                   // X(1) < 0, clamped
    for (int x = 0; x < 96; ++x) EXPECT_EQ(at(0, 5, x), at(0, 90, x)) << "X does not depend on the row";
}

}  // namespace
}  // namespace qln::testing
