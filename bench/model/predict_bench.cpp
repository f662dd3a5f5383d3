// predictRGB of both model kinds on random weights, and each convolution path on the
// segmentation model; run with --benchmark_repetitions=N to see the median.
#include <benchmark/benchmark.h>

#include "model/conv_engine.h"
#include "model/model_files.h"  // tests/model: the same weight files the tests make

namespace {

using qln::detail::ConvPath;

// The model and input are built before the loop, so only inference and the creation and release of
// its output tensor are timed.
void predict(benchmark::State& state, bool roi)
{
    // roi goes to both calls because the random layers and the file bytes around them must
    // describe the same model kind.
    const qln::Model model = qln::testing::loadModel(qln::testing::modelBytes(qln::testing::randomLayers(roi, 5), roi));
    const std::vector<float> input = qln::testing::randomInput(3 * 192 * 192, 7);
    for (auto _ : state) {
        qln::Tensor output = model.predictRGB(input);
        benchmark::DoNotOptimize(output.data.data());
    }
}

void predictWithPath(benchmark::State& state, ConvPath path)
{
    // Checked before any model is built: an unsupported path is reported as an error instead of a
    // time, and the remaining benchmarks still run.
    if (!qln::detail::convPathSupported(path)) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    // Same arguments as predict with roi false, so each path's time can be set against
    // predict/segmentation.
    const qln::Model model = qln::testing::loadModel(qln::testing::modelBytes(qln::testing::randomLayers(false, 5), false));
    const std::vector<float> input = qln::testing::randomInput(3 * 192 * 192, 7);
    for (auto _ : state) {
        qln::Tensor output = qln::detail::predictWith(path, model, input);
        benchmark::DoNotOptimize(output.data.data());
    }
}

// The last argument is roi; the middle one only names the run, as in predict/segmentation.
BENCHMARK_CAPTURE(predict, segmentation, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predict, rectangle, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predictWithPath, scalar, ConvPath::scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predictWithPath, sse2, ConvPath::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predictWithPath, avx2, ConvPath::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predictWithPath, avx512, ConvPath::avx512)->Unit(benchmark::kMillisecond);

}  // namespace
