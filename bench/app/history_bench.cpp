// The undo snapshot taken before every edit: a full copy of every mask.
// Target: at most 20 ms for 32 masks of a 12-megapixel photo.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "bench_shell.h"

namespace {

// 32 objects tiling a 4000 x 3000 photo in 8 x 4 boxes of 500 x 750 pixels:
// 12,000,000 mask bytes per snapshot, so the 64 MiB cap holds five snapshots.
std::vector<qln::Tooth> tiledMasks(int width, int height)
{
    std::vector<qln::Tooth> teeth;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 8; ++col) {
            qln::Tooth tooth;
            tooth.id = static_cast<int32_t>(teeth.size()) + 1;
            tooth.box = {col * width, row * height, width, height};
            tooth.mask.assign(static_cast<size_t>(width) * height, 255);
            teeth.push_back(std::move(tooth));
        }
    return teeth;
}

void historyOf32Masks(benchmark::State& state)
{
    bench::QuietShell shell;
    App app(shell);
    app.teeth = tiledMasks(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Fill the stack first so that every measured snapshot also drops the oldest.
    for (size_t i = 0; i < App::maxSnapshots; ++i) app.history();
    for (auto _ : state) {
        app.history();
        benchmark::DoNotOptimize(app.undo.back().data());
    }
    size_t bytes = 0;
    for (const auto& tooth : app.teeth) bytes += tooth.mask.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["snapshots"] = static_cast<double>(app.undo.size());
}

}  // namespace

// Whole photo tiled (12 MB of masks per snapshot), and typical tooth boxes of 300 x 450.
BENCHMARK(historyOf32Masks)->Args({500, 750})->Args({300, 450})->Unit(benchmark::kMillisecond);
