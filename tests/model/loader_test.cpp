/*
 * Checks that the loader accepts what the writer produces and names the right error for damaged
 * files. Most tests make a valid byte string, change or cut one place and compare the exception
 * text. The layout they rely on is a 16-byte header (8 bytes of magic, input size, layer count)
 * followed by records of four 32-bit integers, the weights and the biases. The offset helpers
 * compute positions from builtInShapes, so a change to the format or the shapes has to be made
 * there as well. Several tests also fix the order in which the loader checks things.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "model_files.h"

namespace qln::testing {
namespace {

// The message of the loader's exception, or "" when the bytes load.
std::string loadError(const std::string& bytes)
{
    try {
        loadModel(bytes);
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// memcpy writes in the machine's byte order and works at an unaligned offset. The caller must
// leave at least 4 bytes after offset, because the string is not extended.
void putInt(std::string& bytes, size_t offset, int32_t value) { std::memcpy(&bytes[offset], &value, 4); }
void putFloat(std::string& bytes, size_t offset, float value) { std::memcpy(&bytes[offset], &value, 4); }

// 16 bytes of head, then 4 per weight and per bias. The last layer, 16 inputs to 5 outputs with a
// 1x1 kernel, takes 16 + 4 * (80 + 5) = 356 bytes.
size_t recordBytes(const Shape& s) { return 16 + 4 * static_cast<size_t>(s.kernel * s.kernel * s.inChannels * s.outChannels + s.outChannels); }

// Offset of each layer record in a file of the given kind.
std::vector<size_t> recordOffsets(bool roi)
{
    std::vector<size_t> offsets;
    size_t offset = 16;
    for (const Shape& s : builtInShapes(roi)) {
        offsets.push_back(offset);
        offset += recordBytes(s);
    }
    // One entry more than there are layers: the final one is the file size, so offsets[layer + 1]
    // is also valid for the last layer.
    offsets.push_back(offset);
    return offsets;
}

TEST(ModelLoader, ValidFilesLoadBackWhatWasWritten)
{
    for (bool roi : {false, true}) {
        const std::vector<Layer> layers = randomLayers(roi, 7);
        const std::string bytes = modelBytes(layers, roi);
        // The rectangle file is 864 bytes longer: its first layer has 2 more inputs, which is 2 *
        // 12 * 9 weights of 4 bytes.
        EXPECT_EQ(bytes.size(), roi ? 206644u : 205780u);
        const Model model = loadModel(bytes);
        EXPECT_EQ(model.roi, roi);
        ASSERT_EQ(model.layers.size(), 8u);
        EXPECT_EQ(model.layers[0].inChannels, roi ? 5 : 3);
        for (size_t i = 0; i < layers.size(); ++i) {
            EXPECT_EQ(model.layers[i].inChannels, layers[i].inChannels);
            EXPECT_EQ(model.layers[i].outChannels, layers[i].outChannels);
            EXPECT_EQ(model.layers[i].kernel, layers[i].kernel);
            EXPECT_EQ(model.layers[i].stride, layers[i].stride);
            // Exact equality is right here, since floats are stored as raw bits and nothing is
            // rounded on the way.
            EXPECT_EQ(model.layers[i].weights, layers[i].weights);
            EXPECT_EQ(model.layers[i].bias, layers[i].bias);
        }
    }
}

TEST(ModelLoader, ReadsFromTheStreamPositionToItsEnd)
{
    const std::string bytes = "prefix" + modelBytes(randomLayers(false, 3), false);
    std::istringstream in(bytes, std::ios::binary);
    // Skips the 6 bytes of "prefix". The loader must count from the current position; starting at
    // byte 0 would make it read the prefix as the magic.
    in.seekg(6);
    EXPECT_EQ(Model(in).layers.size(), 8u);
}

// A file cut at every field boundary (and one byte either side) fails with the text of the field it ends in.
TEST(ModelLoader, FileCutAtEveryFieldBoundary)
{
    for (bool roi : {false, true}) {
        const std::string full = modelBytes(randomLayers(roi, 11), roi);
        struct Cut {
            size_t length;
            const char* error;
        };
        std::vector<Cut> cuts;
        for (size_t length = 0; length < 8; ++length) cuts.push_back({length, "bad model header"});
        // From 8 bytes on the magic is complete, so the failure moves to the two integers that
        // follow it.
        for (size_t length = 8; length < 16; ++length) cuts.push_back({length, "bad model dimensions"});
        const std::vector<size_t> offsets = recordOffsets(roi);
        const std::vector<Shape> shapes = builtInShapes(roi);
        for (size_t layer = 0; layer < shapes.size(); ++layer) {
            const size_t start = offsets[layer];
            // For the first segmentation layer this is 16 + 16 + 4 * 324 = 1328, and its 12 biases
            // end at 1376, where the next record starts.
            const size_t biasStart = start + 16 + 4 * static_cast<size_t>(shapes[layer].kernel * shapes[layer].kernel *
                                                                           shapes[layer].inChannels * shapes[layer].outChannels);
            // A file that ends exactly at start has no head for this layer at all, and it gives
            // the same text as one cut inside the head.
            for (size_t length : {start, start + 1, start + 4, start + 8, start + 12, start + 15})
                cuts.push_back({length, "short model"});
            // Missing biases are reported as "short weights" too. The last length lacks just one
            // byte of the record.
            for (size_t length : {start + 16, start + 17, start + 20, biasStart - 1, biasStart, biasStart + 3, offsets[layer + 1] - 1})
                cuts.push_back({length, "short weights"});
        }
        // Compares the computed layout with the real file first; if they differed, the cut
        // positions would not fall on field boundaries.
        ASSERT_EQ(offsets.back(), full.size());
        for (const Cut& cut : cuts)
            EXPECT_EQ(loadError(full.substr(0, cut.length)), cut.error) << "roi " << roi << ", cut at " << cut.length;
        EXPECT_EQ(loadError(full), "");
        EXPECT_EQ(loadError(full + '\0'), "extra model bytes") << "roi " << roi;
        EXPECT_EQ(loadError(full + full), "extra model bytes") << "roi " << roi;
    }
}

TEST(ModelLoader, HeaderDefects)
{
    const std::string good = modelBytes(randomLayers(false, 5), false);
    struct Case {
        const char* name;
        size_t offset;
        std::string replacement;
        const char* error;
    };
    // Builds the four bytes as a std::string with an explicit length, because small integers
    // contain zero bytes that would end a C string.
    const auto intBytes = [](int32_t v) {
        std::string s(4, '\0');
        std::memcpy(s.data(), &v, 4);
        return s;
    };
    const std::vector<Case> cases = {
        {"lower-case magic", 0, "qlncnn01", "bad model header"},
        {"other version", 0, "QLNCNN02", "bad model header"},
        {"rectangle magic of another version", 0, "QLNROI01", "bad model header"},
        {"zero magic", 0, std::string(8, '\0'), "bad model header"},
        {"input size 191", 8, intBytes(191), "bad model dimensions"},
        {"input size 0", 8, intBytes(0), "bad model dimensions"},
        {"layer count 9", 12, intBytes(9), "bad model dimensions"},
        {"layer count 7", 12, intBytes(7), "bad model dimensions"},
        {"layer count 0", 12, intBytes(0), "bad model dimensions"},
        {"layer count -8", 12, intBytes(-8), "bad model dimensions"},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        // Each replacement is as long as the field it overwrites, so later bytes keep their
        // offsets and only that field is wrong.
        bytes.replace(c.offset, c.replacement.size(), c.replacement);
        EXPECT_EQ(loadError(bytes), c.error) << c.name;
    }
}

TEST(ModelLoader, LayerCountNineFailsBeforeAnyLayerIsRead)
{
    // Nine well-formed records: only the count can be the reason to refuse.
    std::vector<Layer> layers = randomLayers(false, 9);
    layers.push_back(layers.back());
    EXPECT_EQ(loadError(modelBytes(layers, false)), "bad model dimensions");
    // Also with nothing after the header at all.
    EXPECT_EQ(loadError(modelBytes(layers, false).substr(0, 16)), "bad model dimensions");
}

TEST(ModelLoader, EveryHeadFieldOfEveryLayerIsCompared)
{
    for (bool roi : {false, true}) {
        const std::string good = modelBytes(randomLayers(roi, 13), roi);
        const std::vector<size_t> offsets = recordOffsets(roi);
        const std::vector<Shape> shapes = builtInShapes(roi);
        for (size_t layer = 0; layer < 8; ++layer) {
            // The order must match the record head, because field is also the index of the 4-byte
            // integer that gets overwritten.
            const int32_t fields[4] = {shapes[layer].inChannels, shapes[layer].outChannels, shapes[layer].kernel,
                                       shapes[layer].stride};
            for (int field = 0; field < 4; ++field) {
                // One off in each direction catches a check that only tests a lower or an upper
                // limit. For a stride of 1 the lower value is 0.
                for (int32_t delta : {-1, 1}) {
                    std::string bytes = good;
                    putInt(bytes, offsets[layer] + 4 * field, fields[field] + delta);
                    EXPECT_EQ(loadError(bytes), "bad layer") << "roi " << roi << " layer " << layer << " field " << field;
                }
            }
        }
    }
}

TEST(ModelLoader, BodyOfTheOtherKindIsABadLayer)
{
    std::string segmentationBody = modelBytes(randomLayers(false, 1), false);
    // Only the magic changes. The first record then declares 3 inputs where the rectangle kind
    // needs 5, so the load stops at layer 0; the other seven shapes are the same in both kinds.
    segmentationBody.replace(0, 8, "QLNROI02");
    EXPECT_EQ(loadError(segmentationBody), "bad layer");
    std::string rectangleBody = modelBytes(randomLayers(true, 1), true);
    rectangleBody.replace(0, 8, "QLNCNN01");
    EXPECT_EQ(loadError(rectangleBody), "bad layer");
}

TEST(ModelLoader, NonFiniteWeightsAndBiases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Shape> shapes = builtInShapes(false);
    const std::vector<size_t> offsets = recordOffsets(false);
    const std::string good = modelBytes(randomLayers(false, 17), false);
    struct Case {
        float value;
        const char* name;
    };
    // Negative NaN differs from NaN only in its sign bit, so a check against one particular bit
    // pattern would miss one of them.
    const std::vector<Case> values = {{nan, "NaN"}, {-nan, "negative NaN"}, {inf, "infinity"}, {-inf, "negative infinity"}};
    for (size_t layer = 0; layer < 8; ++layer) {
        const size_t weights = static_cast<size_t>(shapes[layer].kernel * shapes[layer].kernel * shapes[layer].inChannels *
                                                   shapes[layer].outChannels);
        const size_t firstWeight = offsets[layer] + 16;
        const size_t firstBias = firstWeight + 4 * weights;
        const size_t lastBias = offsets[layer + 1] - 4;
        for (const Case& c : values) {
            // firstBias - 4 is the layer's last weight. Testing both ends catches a loop that
            // starts late or stops early.
            for (size_t at : {firstWeight, firstBias - 4}) {
                std::string bytes = good;
                putFloat(bytes, at, c.value);
                EXPECT_EQ(loadError(bytes), "bad weight") << c.name << " layer " << layer << " at " << at;
                // Fixes the order within a layer: weights are judged before biases.
                putFloat(bytes, lastBias, c.value);  // a bad bias as well does not change the verdict
                EXPECT_EQ(loadError(bytes), "bad weight") << c.name << " layer " << layer;
            }
            for (size_t at : {firstBias, lastBias}) {
                std::string bytes = good;
                putFloat(bytes, at, c.value);
                EXPECT_EQ(loadError(bytes), "bad bias") << c.name << " layer " << layer << " at " << at;
            }
        }
    }
}

TEST(ModelLoader, ZerosAndSubnormalsAreAccepted)
{
    std::string bytes = modelBytes(randomLayers(false, 19), false);
    // 16 bytes of file header plus the 16-byte head of the first layer.
    const size_t firstWeight = 32;
    putFloat(bytes, firstWeight, -0.0f);
    putFloat(bytes, firstWeight + 4, std::numeric_limits<float>::denorm_min());
    putFloat(bytes, firstWeight + 8, -std::numeric_limits<float>::denorm_min());
    // The largest finite float still counts as finite and has to load.
    putFloat(bytes, firstWeight + 12, std::numeric_limits<float>::max());
    const Model model = loadModel(bytes);
    // Comparing with == could not tell -0.0f from 0.0f, so the sign bit is what shows that the
    // value was kept.
    EXPECT_TRUE(std::signbit(model.layers[0].weights[0]));
    EXPECT_EQ(model.layers[0].weights[1], std::numeric_limits<float>::denorm_min());
}

TEST(ModelLoader, IsMovable)
{
    Model model = loadModel(modelBytes(randomLayers(true, 23), true));
    Model moved = std::move(model);
    EXPECT_TRUE(moved.roi);
    EXPECT_EQ(moved.layers.size(), 8u);
}

}  // namespace
}  // namespace qln::testing
