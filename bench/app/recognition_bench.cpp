// "Найти зубы" on a 12-megapixel photo: what the recognition worker does between the press
// and the result it posts (read and check the network file, load it, resample the photo,
// run the network, decode the proposals), with the larger network of models/tooth-seg and
// with the fixed network alone (a folder holding only model.bin), in turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "core/image_io.h"
#include "stretched_photo.h"

namespace {

namespace fs = std::filesystem;

struct Folders {
    qln::Image photo;
    fs::path fixed;

    Folders()
    {
        photo = stretched(qln::readImage(fs::path(QLN_SOURCE_DIR) / "demo" / "images" / "demo-001.jpg"), 4000, 3000);
        fixed = fs::temp_directory_path() / ("qln-bench-fixed-" + std::to_string(::getpid()));
        fs::create_directories(fixed);
        for (const char* name : {"model.bin", "model.sha256"})
            fs::copy_file(fs::path(QLN_SOURCE_DIR) / "models" / "tooth-seg" / name, fixed / name,
                          fs::copy_options::overwrite_existing);
    }
    ~Folders()
    {
        std::error_code ignored;
        fs::remove_all(fixed, ignored);
    }
};

void pressToResult(benchmark::State& state)
{
    static Folders folders;
    const fs::path larger = fs::path(QLN_SOURCE_DIR) / "models" / "tooth-seg";
    double fixedSeconds = 0, largerSeconds = 0;
    size_t fixedTeeth = 0, largerTeeth = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const Result fixed = recogniseTeeth(1, folders.photo, folders.fixed);
        fixedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        const Result result = recogniseTeeth(1, folders.photo, larger);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        largerSeconds += seconds;
        state.SetIterationTime(seconds);
        if (fixed.failed || result.failed) state.SkipWithError("a network did not load");
        fixedTeeth = fixed.teeth.size();
        largerTeeth = result.teeth.size();
    }
    const double runs = double(state.iterations());
    state.counters["fixed ms"] = 1000 * fixedSeconds / runs;
    state.counters["larger ms"] = 1000 * largerSeconds / runs;
    state.counters["larger/fixed"] = largerSeconds / fixedSeconds;
    state.counters["teeth fixed"] = double(fixedTeeth);
    state.counters["teeth larger"] = double(largerTeeth);
}

BENCHMARK(pressToResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
