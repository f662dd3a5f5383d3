// Every convolution path against the plain reference, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "model/conv_engine.h"
#include "model_files.h"
#include "reference_net.h"

namespace qln::testing {
namespace {

using detail::ConvPath;

// Comparing memory rather than using == makes +0 and -0 differ and lets a NaN match a NaN with the
// same bits. The shape and length checks come first and short-circuit, so memcmp never reads past
// the shorter buffer.
bool sameBits(const Tensor& a, const Tensor& b)
{
    return a.channels == b.channels && a.size == b.size && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// Index and both values of the first differing value, for the failure message.
std::string firstDifference(const Tensor& a, const Tensor& b)
{
    // Different lengths are reported before the loop, which indexes both buffers by the length of
    // the first.
    if (a.data.size() != b.data.size()) return "sizes " + std::to_string(a.data.size()) + " / " + std::to_string(b.data.size());
    // Bits are compared here as in sameBits, so the two agree on what counts as different.
    // std::to_string prints six decimals, so a difference in the last bits can show two equal
    // numbers; the index is then the useful part.
    for (size_t i = 0; i < a.data.size(); ++i)
        if (std::memcmp(&a.data[i], &b.data[i], sizeof(float)) != 0)
            return "at " + std::to_string(i) + ": " + std::to_string(a.data[i]) + " vs " + std::to_string(b.data[i]);
    // Also reached when the data agree and only channels or size differ.
    return "none";
}

// A square map of size x size values per channel. The values advance the caller's generator, so
// the order of calls decides what each tensor holds.
Tensor randomTensor(int channels, int size, std::mt19937& random)
{
    // The cast comes first so that the whole product is computed in size_t, not in int.
    Tensor t{channels, size, std::vector<float>(static_cast<size_t>(channels) * size * size)};
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : t.data) v = value(random);
    return t;
}

// The parameter is the path under test: each TEST_P below runs once for every path listed in the
// instantiation at the end.
class ConvPaths : public ::testing::TestWithParam<ConvPath> {};

// The table rows fill these fields by position; size is the side of the square input.
struct ConvCase {
    int inChannels, outChannels, kernel, stride, size;
};

// Sizes around every vector width (4, 8, 16) and the network's own shapes, odd sizes for stride 2,
// channel counts that do and do not fill whole blocks of four.
const ConvCase convCases[] = {
    {1, 1, 3, 1, 1},   {2, 3, 3, 1, 2},    {3, 4, 3, 1, 3},   {2, 5, 3, 1, 4},   {3, 6, 3, 1, 5},
    {2, 7, 3, 1, 7},   {3, 8, 3, 1, 8},    {2, 9, 3, 1, 9},   {4, 4, 3, 1, 12},  {3, 5, 3, 1, 15},
    {2, 4, 3, 1, 16},  {3, 8, 3, 1, 17},   {5, 12, 3, 1, 24}, {3, 5, 3, 1, 31},  {2, 4, 3, 1, 33},
    {6, 8, 3, 1, 48},  {4, 16, 3, 1, 96},  {1, 1, 3, 2, 1},   {2, 3, 3, 2, 2},   {3, 4, 3, 2, 3},
    {2, 5, 3, 2, 7},   {3, 8, 3, 2, 9},    {2, 4, 3, 2, 16},  {3, 5, 3, 2, 17},  {4, 12, 3, 2, 24},
    {3, 8, 3, 2, 33},  {5, 12, 3, 2, 192}, {2, 3, 1, 1, 1},   {4, 5, 1, 1, 5},   {3, 5, 1, 1, 16},
    {16, 5, 1, 1, 96}, {3, 4, 1, 1, 17},   {2, 2, 5, 1, 9},   {2, 3, 1, 2, 9},   {3, 2, 3, 3, 10},
};

TEST_P(ConvPaths, RandomLayersMatchTheReference)
{
    // One generator with a fixed seed runs through the whole table. Each path therefore sees the
    // same layers and inputs, but inserting or moving a row changes the random data of the rows
    // after it.
    std::mt19937 random(41);
    for (const ConvCase& c : convCases) {
        const Shape shape{c.inChannels, c.outChannels, c.kernel, c.stride};
        const Layer layer = randomLayer(shape, random);
        Tensor input = randomTensor(c.inChannels, c.size, random);
        // Plants a zero of each sign among the random values. In the 1-channel, size 1 rows both
        // writes hit the same element and the -0 stays.
        input.data[0] = 0.0f;
        input.data.back() = -0.0f;
        for (bool relu : {false, true}) {
            const Tensor expected = referenceConv(input, layer, relu);
            const Tensor actual = detail::convWith(GetParam(), input, layer, relu);
            EXPECT_TRUE(sameBits(actual, expected))
                << "in " << c.inChannels << " out " << c.outChannels << " kernel " << c.kernel << " stride " << c.stride
                << " size " << c.size << " relu " << relu << ": " << firstDifference(actual, expected);
        }
    }
}

// A sum that is a negative zero stays one when only out-of-image taps remain: adding a zero
// product for the padding would turn it positive. Every product here is itself -0.
TEST_P(ConvPaths, OutOfImageTapsLeaveANegativeZeroAlone)
{
    for (const ConvCase& c : {ConvCase{3, 5, 3, 1, 17}, ConvCase{3, 5, 3, 2, 17}, ConvCase{4, 8, 3, 1, 96},
                              ConvCase{3, 12, 3, 2, 192}}) {
        for (float inputValue : {-0.0f, 0.0f}) {
            // The weight gets the sign opposite to the input's: -0 times 0.5 and +0 times -0.5 are
            // both -0. signbit is needed because -0.0f == 0.0f is true. The bias is -0 as well,
            // since a +0 bias would make the sum +0.
            Layer layer = constantLayer({c.inChannels, c.outChannels, c.kernel, c.stride}, inputValue == 0.0f && !std::signbit(inputValue) ? -0.5f : 0.5f, -0.0f);
            const Tensor input{c.inChannels, c.size,
                               std::vector<float>(static_cast<size_t>(c.inChannels) * c.size * c.size, inputValue)};
            for (bool relu : {false, true}) {
                const Tensor actual = detail::convWith(GetParam(), input, layer, relu);
                // The comparison with 0 accepts either zero and signbit narrows it to -0. This
                // holds with relu too, so a relu that turns -0 into +0 fails here.
                for (float v : actual.data) ASSERT_TRUE(v == 0.0f && std::signbit(v)) << "size " << c.size << " stride " << c.stride;
                EXPECT_TRUE(sameBits(actual, referenceConv(input, layer, relu)));
            }
        }
    }
}

// One NaN input spreads to exactly the outputs whose taps cover it; relu keeps NaN.
TEST_P(ConvPaths, NaNInputMatchesTheReference)
{
    std::mt19937 random(43);
    const Layer layer = randomLayer({3, 8, 3, 1}, random);
    Tensor input = randomTensor(3, 20, random);
    // Channel 1, row 5, column 0: a channel of side 20 holds 400 values, so the index is 400 + 100
    // + 0 = 500.
    input.data[1 * 400 + 5 * 20 + 0] = std::numeric_limits<float>::quiet_NaN();
    for (bool relu : {false, true}) {
        const Tensor actual = detail::convWith(GetParam(), input, layer, relu);
        EXPECT_TRUE(sameBits(actual, referenceConv(input, layer, relu))) << firstDifference(actual, referenceConv(input, layer, relu));
        // The 3 x 3 taps of the output at column 1 cover input columns 0 to 2 and meet the NaN;
        // those at column 2 cover columns 1 to 3 and miss it.
        EXPECT_TRUE(std::isnan(actual.data[5 * 20 + 1]));
        EXPECT_FALSE(std::isnan(actual.data[5 * 20 + 2]));
    }
}

// Sums that overflow to infinity and turn into NaN, and products too small to be normal:
// every path rounds and propagates them as the plain loop does.
TEST_P(ConvPaths, OverflowAndSubnormalsMatchTheReference)
{
    std::mt19937 random(45);
    int infinite = 0, notANumber = 0, subnormal = 0;
    // With 1e37 a weight of 0.5 times an input of 500 gives 2.5e39, above the float maximum of
    // about 3.4e38. With 1e-39 a weight of 0.5 times an input of 10 gives 5e-39, below the
    // smallest normal float, about 1.2e-38.
    for (float scale : {1e37f, 1e-39f}) {
        for (const ConvCase& c : {ConvCase{4, 8, 3, 1, 20}, ConvCase{3, 5, 3, 2, 33}, ConvCase{6, 4, 1, 1, 18}}) {
            Layer layer = randomLayer({c.inChannels, c.outChannels, c.kernel, c.stride}, random);
            for (float& w : layer.weights) w *= scale;
            // The bias shrinks with the weights; one of ordinary size would swallow the tiny
            // products in rounding.
            for (float& b : layer.bias) b *= scale;
            Tensor input = randomTensor(c.inChannels, c.size, random);
            for (float& v : input.data) v *= 1000.0f;
            for (bool relu : {false, true}) {
                const Tensor expected = referenceConv(input, layer, relu);
                const Tensor actual = detail::convWith(GetParam(), input, layer, relu);
                EXPECT_TRUE(sameBits(actual, expected)) << "scale " << scale << " size " << c.size << " relu " << relu
                                                        << ": " << firstDifference(actual, expected);
                // Counted on the reference result, so the totals don't depend on the path under
                // test.
                for (float v : expected.data) {
                    infinite += std::isinf(v);
                    notANumber += std::isnan(v);
                    subnormal += std::fpclassify(v) == FP_SUBNORMAL;
                }
            }
        }
    }
    // the cases do reach what they are about
    EXPECT_GT(infinite, 0);
    EXPECT_GT(notANumber, 0);
    EXPECT_GT(subnormal, 0);
}

// The whole network on both model kinds; the reference run is computed once per kind.
TEST(NetworkPaths, EveryPathMatchesTheReference)
{
    for (bool roi : {false, true}) {
        const std::vector<Layer> layers = randomLayers(roi, roi ? 47 : 53);
        const Model model = loadModel(modelBytes(layers, roi));
        const std::vector<float> input = randomInput(3 * 192 * 192, roi ? 59 : 61);
        const Tensor expected = referencePredict(layers, roi, input);
        ASSERT_EQ(expected.channels, 5);
        ASSERT_EQ(expected.size, 96);
        for (ConvPath path : detail::supportedConvPaths()) {
            const Tensor actual = detail::predictWith(path, model, input);
            EXPECT_TRUE(sameBits(actual, expected)) << "roi " << roi << " path " << detail::convPathName(path) << ": "
                                                    << firstDifference(actual, expected);
        }
        // The call that names no path must give the same bits as those that do.
        const Tensor actual = model.predictRGB(input);
        EXPECT_TRUE(sameBits(actual, expected)) << "roi " << roi << " predictRGB";
    }
}

TEST(NetworkPaths, TheFastestPathIsChosenFromTheProcessorsFeatures)
{
    struct Case {
        bool avx2, avx512f, avx512vl;
        ConvPath path;
    };
    // All eight feature combinations. avx512 needs both avx512f and avx512vl, and then wins even
    // without avx2; with just one of them the choice falls back to avx2 if present, otherwise to
    // sse2.
    const Case cases[] = {
        {false, false, false, ConvPath::sse2},   {true, false, false, ConvPath::avx2},
        {true, true, false, ConvPath::avx2},     {true, false, true, ConvPath::avx2},
        {true, true, true, ConvPath::avx512},    {false, true, true, ConvPath::avx512},
        {false, true, false, ConvPath::sse2},    {false, false, true, ConvPath::sse2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::fastestConvPathFor(c.avx2, c.avx512f, c.avx512vl), c.path)
            << c.avx2 << c.avx512f << c.avx512vl;

    // This processor gets the path its own features call for, and can execute it.
    const bool avx2 = __builtin_cpu_supports("avx2") && detail::processorHasF16c(),
               avx512f = __builtin_cpu_supports("avx512f"), avx512vl = __builtin_cpu_supports("avx512vl");
    // AVX2 counts here only together with F16C, so a processor with AVX2 alone is expected to be
    // treated as having no avx2.
    EXPECT_EQ(detail::fastestConvPath(), detail::fastestConvPathFor(avx2, avx512f, avx512vl))
        << detail::convPathName(detail::fastestConvPath());
    // This fixes the order of the supported list: the fastest path has to stand last.
    EXPECT_EQ(detail::fastestConvPath(), detail::supportedConvPaths().back());
}

TEST(NetworkPaths, TheFastestPathIsSupported)
{
    EXPECT_TRUE(detail::convPathSupported(detail::fastestConvPath()));
    EXPECT_EQ(detail::supportedConvPaths().front(), ConvPath::scalar);
    // A path this processor lacks must be refused with an exception before any of its instructions
    // run. Supported paths are skipped, as the other tests run them.
    for (ConvPath path : {ConvPath::scalar, ConvPath::sse2, ConvPath::avx2, ConvPath::avx512}) {
        if (detail::convPathSupported(path)) continue;
        EXPECT_THROW(detail::convWith(path, Tensor{1, 1, {0.0f}}, constantLayer({1, 1, 1, 1}, 1.0f, 0.0f), false),
                     std::runtime_error);
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and needs each to be
// unique, so convPathName has to keep to that.
std::string pathName(const ::testing::TestParamInfo<ConvPath>& info) { return detail::convPathName(info.param); }

// Only supported paths are listed, because convWith throws for the others.
INSTANTIATE_TEST_SUITE_P(Supported, ConvPaths, ::testing::ValuesIn(detail::supportedConvPaths()), pathName);

}  // namespace
}  // namespace qln::testing
