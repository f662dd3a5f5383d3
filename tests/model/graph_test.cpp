// The described network format: what the loader refuses, and what the engine computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "graph_files.h"
#include "model/conv_engine.h"
#include "model/graph.h"
#include "model/graph_save.h"
#include "model/half_float.h"
#include "model_files.h"

namespace qln::testing {
namespace {

using detail::ConvPath;

// Every operation kind once: two convolutions down to 48 cells, upsampling back to 96, the
// residual join and the concatenation, and the five output maps.
std::vector<GraphOpRecord> allKinds(bool roi = false)
{
    GraphBuilder g(roi, 7);
    const int32_t a = g.conv(0, 8, 3, 2, true);
    const int32_t b = g.conv(a, 8, 3, 2, true);
    const int32_t up = g.upsample(b, 96);
    const int32_t sum = g.add(a, up, true);
    const int32_t joined = g.concat(sum, a);
    g.conv(joined, 5, 1, 1, false);
    return std::move(g.ops());
}

std::string loadError(const std::string& bytes)
{
    try {
        loadGraph(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "loaded";
}

void setInt(std::string& bytes, size_t offset, int32_t value) { std::memcpy(&bytes[offset], &value, 4); }

TEST(GraphLoader, AValidFileLoadsInEitherPrecision)
{
    for (const bool half : {false, true}) {
        const Graph graph = loadGraph(graphFileBytes(allKinds(true), true, half));
        EXPECT_TRUE(graph.roi);
        EXPECT_EQ(graph.halfPrecision, half);
        ASSERT_EQ(graph.ops.size(), 6u);
        ASSERT_EQ(graph.shapes.size(), 7u);
        EXPECT_EQ(graph.shapes[0].channels, 5);
        EXPECT_EQ(graph.shapes[3].size, 96) << "upsampled to the size the file gives";
        EXPECT_EQ(graph.shapes[5].channels, 16) << "the concatenation holds both operands' channels";
        EXPECT_EQ(graph.weightCount(), 9 * 5 * 8 + 8 + 9 * 8 * 8 + 8 + 16 * 5 + 5);
        EXPECT_EQ(graph.multiplyAdds(), int64_t{96} * 96 * 8 * 45 + 48 * 48 * 8 * 72 + 96 * 96 * 5 * 16);
    }
}

TEST(GraphLoader, HalfWeightsAreWidenedExactly)
{
    // Values that a half holds exactly, a subnormal half among them, survive unchanged.
    std::vector<GraphOpRecord> ops = allKinds();
    const float exact[] = {0.5f, -1.75f, 65504.0f, 6.103515625e-05f, 5.9604644775390625e-08f, -0.0f};
    for (size_t k = 0; k < std::size(exact); ++k) ops[0].weights[k] = exact[k];
    const Graph graph = loadGraph(graphFileBytes(ops, false, true));
    for (size_t k = 0; k < std::size(exact); ++k) {
        const float loaded = graph.ops[0].weightAt(graphWeightIndex(0, static_cast<int32_t>(k / 9 % 3),
                                                                    static_cast<int32_t>(k % 9 / 3),
                                                                    static_cast<int32_t>(k % 3), 3, 3));
        EXPECT_EQ(std::memcmp(&loaded, &exact[k], 4), 0) << "weight " << k << ": " << loaded;
    }
    // Every finite half widens to the float of the same value.
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        if (!halfIsFinite(static_cast<uint16_t>(bits))) continue;
        const float value = halfToFloat(static_cast<uint16_t>(bits));
        ASSERT_EQ(floatToHalf(value), bits) << "half " << bits;
    }
}

struct Refusal {
    const char* name;
    std::function<void(std::vector<GraphOpRecord>&)> change;
    const char* message;
};

TEST(GraphLoader, EveryDefectIsRefusedWithItsReason)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Refusal cases[] = {
        {"kernel 2", [](auto& ops) { ops[0].kernel = 2; }, "bad convolution"},
        {"stride 3", [](auto& ops) { ops[1].stride = 3; }, "bad convolution"},
        {"no output channels", [](auto& ops) { ops[0].outChannels = 0; ops[0].bias.clear(); }, "bad convolution"},
        {"too many channels", [](auto& ops) { ops[0].outChannels = graphMaxChannels + 1; }, "bad convolution"},
        {"an operand made later", [](auto& ops) { ops[1].first = 2; }, "bad operand"},
        {"a negative operand", [](auto& ops) { ops[3].second = -1; }, "bad operand"},
        {"addition of two shapes", [](auto& ops) { ops[3].second = 2; }, "bad addition"},
        {"concatenation of two sizes", [](auto& ops) { ops[4].second = 2; }, "bad concatenation"},
        {"upsampling to nothing", [](auto& ops) { ops[2].size = 0; }, "bad upsampling"},
        {"upsampling past the input", [](auto& ops) { ops[2].size = 193; }, "bad upsampling"},
        {"an unknown operation", [](auto& ops) { ops[2].kind = static_cast<GraphOpKind>(9); }, "bad operation"},
        {"an output of 4 maps",
         [](auto& ops) {
             ops[5].outChannels = 4;
             ops[5].weights.resize(64);
             ops[5].bias.resize(4);
         },
         "bad network output"},
        {"an output of 48 cells", [](auto& ops) { ops.erase(ops.begin() + 2, ops.end() - 1); ops.back().first = 2;
             ops.back().weights.resize(40); }, "bad network output"},
        {"a NaN weight", [nan](auto& ops) { ops[1].weights[100] = nan; }, "bad weight"},
        {"an infinite weight and a NaN bias", [inf, nan](auto& ops) { ops[0].weights[0] = -inf; ops[0].bias[0] = nan; },
         "bad weight"},
        {"a NaN bias", [nan](auto& ops) { ops[5].bias[4] = nan; }, "bad bias"},
    };
    for (const bool half : {false, true}) {
        for (const Refusal& c : cases) {
            std::vector<GraphOpRecord> ops = allKinds();
            c.change(ops);
            EXPECT_EQ(loadError(graphFileBytes(ops, false, half)), c.message) << c.name << (half ? " (half)" : "");
        }
    }
}

TEST(GraphLoader, DamagedHeadersAndLengthsAreRefused)
{
    const std::string good = graphFileBytes(allKinds(), false, false);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string magic = good;
    magic[7] = '2';
    std::string kind = good, size = good, precision = good, none = good, many = good;
    setInt(kind, 8, 2);
    setInt(size, 12, 96);
    setInt(precision, 16, 8);
    setInt(none, 20, 0);
    setInt(many, 20, graphMaxOperations + 1);
    std::string fewer = good;
    setInt(fewer, 20, 5);  // the last operation's bytes are then extra
    std::string more = good;
    setInt(more, 20, 7);
    // A convolution claiming 2,000 x 2,000 x 9 weights in a file a few kilobytes long is
    // refused before anything is sized for it.
    std::vector<GraphOpRecord> huge = allKinds();
    huge[1].outChannels = 2000;
    std::string claim = graphFileBytes(huge, false, false).substr(0, 24 + 24 + (9 * 3 * 8 + 8) * 4 + 24);
    const Case cases[] = {
        {"empty", "", "bad network header"},
        {"the magic alone", good.substr(0, 8), "bad network header"},
        {"another magic", magic, "bad network header"},
        {"the fixed format's magic", std::string("QLNCNN01") + good.substr(8), "bad network header"},
        {"input kind 2", kind, "bad input kind"},
        {"input size 96", size, "bad input size"},
        {"precision 8", precision, "bad weight precision"},
        {"no operations", none, "bad operation count"},
        {"too many operations", many, "bad operation count"},
        {"cut in an operation's head", good.substr(0, 30), "short network"},
        {"cut in the weights", good.substr(0, 24 + 24 + 100), "short weights"},
        {"cut in the biases", good.substr(0, 24 + 24 + 9 * 3 * 8 * 4 + 8), "short weights"},
        {"cut in the last operation's head", good.substr(0, good.size() - (24 + (16 * 5 + 5) * 4) + 10), "short network"},
        {"one byte more", good + std::string(1, '\0'), "extra network bytes"},
        {"fewer operations than the file holds", fewer, "bad network output"},
        {"more operations than the file holds", more, "short network"},
        {"weights claimed past the end", claim, "short weights"},
    };
    for (const Case& c : cases) EXPECT_EQ(loadError(c.bytes), c.message) << c.name;
}

TEST(GraphLoader, NetworksBeyondTheLimitsAreRefused)
{
    // Weights: a 3 x 3 convolution of 2,048 to 2,048 channels holds 37.7 M weights; the
    // file is refused on its count, before any of them is read or anything sized for them.
    std::vector<GraphOpRecord> ops;
    GraphOpRecord wide{GraphOpKind::conv, 0, 0, graphMaxChannels, 3, 2, 0, true, {}, {}};
    wide.weights.assign(9 * 3 * graphMaxChannels, 0.0f);
    wide.bias.assign(graphMaxChannels, 0.0f);
    ops.push_back(wide);
    ops.push_back({GraphOpKind::conv, 1, 0, graphMaxChannels, 3, 1, 0, true, {}, {}});
    EXPECT_EQ(loadError(graphFileBytes(ops, false, true)), "network too large");

    // Maps: 1,024 channels at 192 cells are 37 M values held at once.
    GraphOpRecord big{GraphOpKind::conv, 0, 0, 1024, 1, 1, 0, false, {}, {}};
    big.weights.assign(3 * 1024, 0.01f);
    big.bias.assign(1024, 0.0f);
    GraphOpRecord down{GraphOpKind::conv, 1, 0, 5, 1, 2, 0, false, {}, {}};
    down.weights.assign(1024 * 5, 0.01f);
    down.bias.assign(5, 0.0f);
    EXPECT_EQ(loadError(graphFileBytes({big, down}, false, true)), "network too large");

    // Work: thirty 3 x 3 convolutions of 256 channels at 192 cells are 22 G multiply-adds a run.
    GraphBuilder slow(false, 2);
    int32_t x = slow.conv(0, 256, 3, 1, true);
    for (int k = 0; k < 30; ++k) x = slow.conv(x, 256, 3, 1, true);
    slow.conv(x, 5, 1, 2, false);
    EXPECT_EQ(loadError(graphFileBytes(slow.ops(), false, true)), "network too large");
}

// The network of a file, run by one path.
Tensor run(ConvPath path, const Graph& graph, uint32_t seed)
{
    return detail::graphPredictWith(path, graph, randomInput(3 * 192 * 192, seed));
}

bool sameBits(const Tensor& a, const Tensor& b)
{
    return a.channels == b.channels && a.size == b.size && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

TEST(GraphEngine, EveryPathGivesTheBitsOfTheDefiningLoops)
{
    // Widths that fill whole vectors and widths that leave every kind of remainder (5, 8,
    // 24, 40 channels; 6- and 3-cell maps), for both input kinds.
    const struct {
        bool roi;
        std::vector<int32_t> widths, depths;
    } nets[] = {
        {false, {8, 24, 40, 16}, {1, 1, 1, 1}},
        {true, {16, 20, 64, 36, 48, 72}, {1, 0, 1, 1, 1, 1}},
    };
    for (const auto& net : nets) {
        // Subnormal halves and negative zeros among the weights: every path widens them alike.
        std::vector<GraphOpRecord> ops = residualUNet(net.roi, net.widths, net.depths, 3);
        for (GraphOpRecord& op : ops)
            for (size_t k = 0; k < op.weights.size(); k += 7) op.weights[k] = k % 2 ? 3.0e-6f * (k % 5) : -0.0f;
        const Graph graph = loadGraph(graphFileBytes(ops, net.roi, true));
        const Tensor reference = run(ConvPath::scalar, graph, 11);
        ASSERT_EQ(reference.channels, 5);
        ASSERT_EQ(reference.size, 96);
        for (ConvPath path : detail::supportedConvPaths())
            EXPECT_TRUE(sameBits(run(path, graph, 11), reference)) << detail::convPathName(path) << (net.roi ? " roi" : "");
    }
    // The real shapes on the vector paths (the defining loops would take seconds here).
    const Graph teacher = loadGraph(graphFileBytes(teacherShapedNet(false, 5), false, true));
    const std::vector<ConvPath> paths = detail::supportedConvPaths();
    const Tensor first = run(paths[1], teacher, 2);
    for (size_t k = 2; k < paths.size(); ++k)
        EXPECT_TRUE(sameBits(run(paths[k], teacher, 2), first)) << detail::convPathName(paths[k]);
}

TEST(GraphEngine, OperationsComputeWhatTheFormatDefines)
{
    // Input plane R holds each pixel's column, G its row. A 1 x 1 stride-2 convolution takes
    // R of the even pixels (3 x 192 -> 5 x 96) and adds 1, the next halves the map again,
    // upsampling brings it back to 96, and a last 1 x 1 convolution passes channel 0 on
    // with the addition of the 96-cell map and a relu of -300 + value in channel 4.
    std::vector<GraphOpRecord> ops;
    GraphOpRecord pick{GraphOpKind::conv, 0, 0, 5, 1, 2, 0, false, std::vector<float>(15, 0.0f), {1, 0, 0, 0, 0}};
    pick.weights[0] = 1.0f;   // o 0 <- R
    pick.weights[4] = 1.0f;   // o 1 <- G
    ops.push_back(pick);
    GraphOpRecord half{GraphOpKind::conv, 1, 0, 5, 1, 2, 0, false, std::vector<float>(25, 0.0f), {0, 0, 0, 0, 0}};
    half.weights[0] = 1.0f;
    half.weights[6] = 1.0f;
    ops.push_back(half);
    ops.push_back({GraphOpKind::upsample, 2, 0, 0, 0, 0, 96, false, {}, {}});
    ops.push_back({GraphOpKind::add, 3, 1, 0, 0, 0, 0, false, {}, {}});
    GraphOpRecord last{GraphOpKind::conv, 4, 0, 5, 1, 1, 0, true, std::vector<float>(25, 0.0f), {0, 0, 0, 0, -300}};
    last.weights[0] = 1.0f;   // o 0 <- sum 0
    last.weights[6] = 1.0f;   // o 1 <- sum 1
    last.weights[20] = 1.0f;  // o 4 <- sum 0 - 300, clamped at 0
    ops.push_back(last);
    const Graph graph = loadGraph(graphFileBytes(ops, false, false));

    std::vector<float> input(3 * 192 * 192, 0.0f);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x) {
            input[y * 192 + x] = static_cast<float>(x);
            input[192 * 192 + y * 192 + x] = static_cast<float>(y);
        }
    // PyTorch's source position for 48 -> 96 cells: max(0.5 (d + 0.5) - 0.5, 0).
    auto upsampled = [](int d, auto value) {
        const double s = std::max(0.5 * (d + 0.5) - 0.5, 0.0);
        const int i0 = std::min(static_cast<int>(s), 47);
        const int i1 = std::min(i0 + 1, 47);
        return (1 - (s - i0)) * value(i0) + (s - i0) * value(i1);
    };
    for (ConvPath path : detail::supportedConvPaths()) {
        const Tensor out = detail::graphPredictWith(path, graph, input);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const double column = 2.0 * x + 1.0 + upsampled(x, [](int c) { return 4.0 * c + 1.0; });
                const double row = 2.0 * y + upsampled(y, [](int r) { return 4.0 * r; });
                ASSERT_FLOAT_EQ(out.data[y * 96 + x], static_cast<float>(column)) << x << "," << y;
                ASSERT_FLOAT_EQ(out.data[96 * 96 + y * 96 + x], static_cast<float>(row)) << x << "," << y;
                ASSERT_FLOAT_EQ(out.data[4 * 96 * 96 + y * 96 + x], static_cast<float>(std::max(column - 300.0, 0.0)));
            }
    }
}

TEST(GraphEngine, JoinsDoneInsideAConvolutionGiveTheBitsOfTheSeparateOperations)
{
    // The engine adds a residual inside the convolution right before the addition, and
    // reads both maps of a concatenation straight from the convolution right after it. An
    // extra reader placed between them (a same-size upsampling, which copies) keeps each
    // join a separate operation; the results must not change by a bit.
    for (const int32_t kernel : {1, 3}) {
        GraphBuilder joined(false, 9);
        int32_t a = joined.conv(0, 24, 3, 2, true);
        int32_t b = joined.conv(a, 24, 3, 1, false);
        int32_t sum = joined.add(a, b, true);
        int32_t both = joined.concat(sum, a);
        joined.conv(both, 5, kernel, 1, false);

        GraphBuilder apart(false, 9);
        a = apart.conv(0, 24, 3, 2, true);
        b = apart.conv(a, 24, 3, 1, false);
        apart.upsample(b, 96);
        sum = apart.add(a, b, true);
        both = apart.concat(sum, a);
        apart.upsample(both, 96);
        apart.conv(both, 5, kernel, 1, false);

        const Graph fused = loadGraph(graphFileBytes(joined.ops(), false, true));
        const Graph separate = loadGraph(graphFileBytes(apart.ops(), false, true));
        for (ConvPath path : detail::supportedConvPaths())
            EXPECT_TRUE(sameBits(run(path, fused, 4), run(path, separate, 4)))
                << detail::convPathName(path) << ", kernel " << kernel;
    }
}

TEST(GraphEngine, TheInputMustHoldThreePlanes)
{
    const Graph graph = loadGraph(graphFileBytes(allKinds(true), true, true));
    for (const size_t size : {size_t{3} * 192 * 192 - 1, size_t{3} * 192 * 192 + 1, size_t{5} * 192 * 192}) {
        try {
            graph.predictRGB(std::vector<float>(size, 0.5f));
            ADD_FAILURE() << size << " values accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid input tensor");
        }
    }
}

}  // namespace
}  // namespace qln::testing
