// The larger networks' engine: a whole run of the shipped shapes (random weights) by each
// path, and each distinct convolution of those shapes alone, with its rate as a share of
// the processor's own ceiling for products added one by one (graphPeakRun). Run with
//   bench_model --benchmark_filter=Graph --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that the paths alternate and the medians are compared within one run.
#include <benchmark/benchmark.h>

#include <random>

#include "model/conv_engine.h"
#include "model/graph_files.h"  // tests/model
#include "model/graph_kernels.h"
#include "model/model_files.h"

namespace {

using qln::detail::ConvPath;

void graphPredict(benchmark::State& state, ConvPath path, bool roi, bool half = true)
{
    if (!qln::detail::convPathSupported(path)) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    const qln::Graph graph =
        qln::testing::loadGraph(qln::graphFileBytes(qln::testing::teacherShapedNet(roi, 5), roi, half));
    const std::vector<float> input = qln::testing::randomInput(3 * 192 * 192, 7);
    for (auto _ : state) {
        qln::Tensor output = qln::detail::graphPredictWith(path, graph, input);
        benchmark::DoNotOptimize(output.data.data());
    }
    state.counters["GMAC/s"] = benchmark::Counter(static_cast<double>(graph.multiplyAdds()) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(graphPredict, segmentation_avx512, ConvPath::avx512, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(graphPredict, segmentation_avx2, ConvPath::avx2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(graphPredict, segmentation_sse2, ConvPath::sse2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(graphPredict, rectangle_avx512, ConvPath::avx512, true)->Unit(benchmark::kMillisecond);
// The same weights held in single precision: what widening the halves as the run goes costs.
BENCHMARK_CAPTURE(graphPredict, segmentation_avx512_single, ConvPath::avx512, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(graphPredict, segmentation_sse2_single, ConvPath::sse2, false, false)->Unit(benchmark::kMillisecond);

// The ceiling: multiply-adds per second from registers alone.
void graphPeak(benchmark::State& state, ConvPath path)
{
    if (!qln::detail::convPathSupported(path)) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    constexpr long steps = 1 << 20;
    float seed = 0.25f;
    for (auto _ : state) {
        seed = qln::detail::graphPeakRun(path, steps, seed) * 1e-30f + 0.25f;
        benchmark::DoNotOptimize(seed);
    }
    state.counters["GMAC/s"] = benchmark::Counter(static_cast<double>(steps) * qln::detail::graphPeakProducts(path) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(graphPeak, avx512, ConvPath::avx512);
BENCHMARK_CAPTURE(graphPeak, avx2, ConvPath::avx2);
BENCHMARK_CAPTURE(graphPeak, sse2, ConvPath::sse2);

// One convolution of the shipped shapes: channels in and out, kernel, stride, output size.
void graphConvShape(benchmark::State& state, ConvPath path)
{
    if (!qln::detail::convPathSupported(path)) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    const int inChannels = static_cast<int>(state.range(0));
    const int outChannels = static_cast<int>(state.range(1));
    const int kernel = static_cast<int>(state.range(2));
    const int stride = static_cast<int>(state.range(3));
    const int outSize = static_cast<int>(state.range(4));
    const int inSize = outSize * stride;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> input(static_cast<size_t>(inSize + 2) * (inSize + 2) * inChannels, 0.0f);
    for (float& v : input) v = value(random);
    const int blocks = (outChannels + qln::graphChannelBlock - 1) / qln::graphChannelBlock * qln::graphChannelBlock;
    std::vector<float> weights(static_cast<size_t>(kernel) * kernel * inChannels * blocks);
    for (float& w : weights) w = value(random);
    std::vector<float> bias(static_cast<size_t>(blocks), 0.1f);
    std::vector<float> output(static_cast<size_t>(outSize + 2) * (outSize + 2) * outChannels, 0.0f);
    qln::detail::GraphConvJob job;
    job.input = input.data();
    job.inChannels = inChannels;
    job.inSize = inSize;
    job.kernel = kernel;
    job.stride = stride;
    job.weights = weights.data();
    job.bias = bias.data();
    job.outChannels = outChannels;
    job.outSize = outSize;
    job.output = output.data();
    job.relu = true;
    job.endChannel = outChannels;
    for (auto _ : state) {
        qln::detail::graphConv(path, job);
        benchmark::DoNotOptimize(output.data());
    }
    const double macs = static_cast<double>(outSize) * outSize * outChannels * kernel * kernel * inChannels;
    state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Every distinct convolution of the shipped networks (the stem's 5-channel input of the
// rectangle model aside): {in, out, kernel, stride, output size}.
void shippedShapes(benchmark::internal::Benchmark* b)
{
    b->Args({3, 16, 3, 1, 192})->Args({16, 16, 3, 2, 96})->Args({16, 16, 3, 1, 96})->Args({16, 64, 3, 2, 48});
    b->Args({64, 64, 3, 1, 48})->Args({64, 128, 3, 2, 24})->Args({128, 128, 3, 1, 24})->Args({128, 224, 3, 2, 12});
    b->Args({224, 224, 3, 1, 12})->Args({224, 320, 3, 2, 6})->Args({320, 320, 3, 1, 6})->Args({544, 224, 1, 1, 12});
    b->Args({352, 128, 1, 1, 24})->Args({192, 64, 1, 1, 48})->Args({80, 16, 1, 1, 96})->Args({16, 5, 1, 1, 96});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(graphConvShape, avx512, ConvPath::avx512)->Apply(shippedShapes);
BENCHMARK_CAPTURE(graphConvShape, avx2, ConvPath::avx2)->Apply(shippedShapes);
BENCHMARK_CAPTURE(graphConvShape, sse2, ConvPath::sse2)->Apply(shippedShapes);

}  // namespace
