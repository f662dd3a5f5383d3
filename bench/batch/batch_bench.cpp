// quillon-batch's work on many photos: 4000 x 3000 JPEGs (demo photos stretched to
// that size, 14 to 26 teeth each) recognised with the shipped segmentation model and
// exported as PNG. The output goes to QLN_BENCH_OUT when set (a tmpfs keeps the disk's
// own speed out of the figure), otherwise to the temporary folder.
//
// batchRun: photos/s on 1, 2, 4, 8 and all threads; linear scaling multiplies the
// one-thread rate by the thread count.
// batchScaling: the same ratio measured in pairs, a one-thread run over one photo of
// each kind right before each N-thread run over the whole set, so that a shared host
// whose speed drifts over the minutes moves both sides of the ratio alike.
// batchOutputs: the cost of --coco and --review together, in pairs: a plain run and
// a run writing the annotation file, the overviews and the review page, alternating.
// batchDisk: what the disk's syncs cost, in turns: 60 photos of 640 x 480 recognised
// by the fixed network (second argument 0) or the default larger one (1) on one
// thread (and on all), written to a tmpfs (QLN_BENCH_TMPFS, default /dev/shm), to a
// folder on a disk (QLN_BENCH_DISK, default the temporary folder) with every picture
// synced on its own, and to the disk with a photo's pictures synced together as
// quillon-batch does, alternating; "time ratio" (together) and "each ratio" (one by
// one), disk / tmpfs, are the figures.
// batchNetworks: the fixed and the larger networks, without and with --refine, on one
// thread over the ten photos of each kind, in turn; ms per photo of each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/image_io.h"
#include "stretched_photo.h"
#include "model/network.h"
#include "tools/batch/batch_run.h"
#include "tools/batch/run_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kinds = 10;               // demo photos, one of each kind of view
constexpr int photoCount = kinds * 8;  // ten per thread at 8 threads

struct Photos {
    fs::path folder;
    fs::path out;
    std::vector<qln::batch::Photo> photos;
    std::vector<std::string> names;
    std::unique_ptr<qln::Network> model;

    // count photos of width x height, the ten demo photos stretched in turn.
    Photos(int width = 4000, int height = 3000, int count = photoCount, const std::string& tag = "")
    {
        qln::batch::keepPhotoBuffersOnHeap();  // as quillon-batch does
        folder = fs::temp_directory_path() / ("qln-bench-batch" + tag + "-" + std::to_string(::getpid()));
        const char* outEnv = std::getenv("QLN_BENCH_OUT");
        out = fs::path(outEnv != nullptr ? outEnv : fs::temp_directory_path().string()) /
              ("qln-bench-batch-out" + tag + "-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        fs::create_directories(out);
        const fs::path demo = fs::path(QLN_SOURCE_DIR) / "demo" / "images";
        std::vector<fs::path> bases;
        for (int k = 1; k <= kinds; ++k) {
            const fs::path base = folder / ("base-" + std::to_string(k) + ".jpg");
            char name[32];
            std::snprintf(name, sizeof name, "demo-%03d.jpg", k);
            qln::writeImage(base, stretched(qln::readImage(demo / name), width, height), true, 92);
            bases.push_back(base);
        }
        for (int i = 0; i < count; ++i) {
            const std::string name = "photo-" + std::to_string(i);
            const fs::path path = folder / (name + ".jpg");
            fs::copy_file(bases[size_t(i) % bases.size()], path);
            photos.push_back({path.string(), path});
            names.push_back(name);
        }
        // The network quillon-batch would use: network.bin when it is there, unless
        // QLN_BENCH_FIXED_NETWORK asks for model.bin (the two measured one after the other).
        const bool fixed = std::getenv("QLN_BENCH_FIXED_NETWORK") != nullptr;
        model = std::make_unique<qln::Network>(
            qln::loadNetwork(fs::path(QLN_SOURCE_DIR) / "models" / "tooth-seg",
                             fixed ? qln::NetworkChoice::fixedOnly : qln::NetworkChoice::preferLarger));
    }
    ~Photos()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(out, ignored);
    }
};

Photos& photos()
{
    static Photos set;
    return set;
}

// One batch run of the first count photos into a new folder of out (default the
// set's output folder); the seconds it took. With runOutputs, the annotation file and
// the review page are written as well.
double timedRun(benchmark::State& state, Photos& set, size_t count, int threads, int& teeth, bool runOutputs = false,
                const fs::path& out = {}, const qln::Network* network = nullptr, const qln::Network* rectangle = nullptr,
                size_t picturesPerSync = qln::batch::Options{}.picturesPerSync)
{
    const qln::Network& model = network != nullptr ? *network : *set.model;
    static int run = 0;
    const fs::path runFolder = (out.empty() ? set.out : out) / ("run-" + std::to_string(run++));
    fs::create_directory(runFolder);
    const std::vector<qln::batch::Photo> photos(set.photos.begin(), set.photos.begin() + long(count));
    const std::vector<std::string> names(set.names.begin(), set.names.begin() + long(count));
    qln::batch::Options options;
    options.picturesPerSync = picturesPerSync;
    if (runOutputs) {
        options.coco = runFolder.string() + ".json";
        options.review = true;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto outcomes = qln::batch::processAll(photos, names, runFolder, model, nullptr, options, threads, {}, rectangle);
    if (!qln::batch::writeRunFiles(options, runFolder, photos, names, outcomes,
                                   {{"tooth-seg", model.file().filename().string(), model.digest()}},
                                   std::cerr))
        state.SkipWithError("the run files could not be written");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    teeth = 0;
    for (const auto& outcome : outcomes) {
        if (outcome.status != "ok") state.SkipWithError(("a photo failed: " + outcome.message).c_str());
        teeth += outcome.teeth;
    }
    fs::remove_all(runFolder);
    if (runOutputs) fs::remove(options.coco);
    return seconds;
}

void batchRun(benchmark::State& state)
{
    Photos& set = photos();
    const int threads = int(state.range(0));
    int teeth = 0;
    for (auto _ : state) state.SetIterationTime(timedRun(state, set, photoCount, threads, teeth));
    state.counters["photos/s"] = benchmark::Counter(double(photoCount) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["teeth/photo"] = double(teeth) / photoCount;
}

void batchScaling(benchmark::State& state)
{
    Photos& set = photos();
    const int threads = int(state.range(0));
    double single = 0, parallel = 0;
    int teeth = 0;
    for (auto _ : state) {
        single += timedRun(state, set, kinds, 1, teeth);
        const double seconds = timedRun(state, set, photoCount, threads, teeth);
        parallel += seconds;
        state.SetIterationTime(seconds);
    }
    const double singleRate = kinds * double(state.iterations()) / single;
    const double parallelRate = photoCount * double(state.iterations()) / parallel;
    state.counters["1 thread photos/s"] = singleRate;
    state.counters["photos/s"] = parallelRate;
    state.counters["share of linear"] = parallelRate / (threads * singleRate);
}

void batchOutputs(benchmark::State& state)
{
    Photos& set = photos();
    const int threads = int(state.range(0));
    double plain = 0, withOutputs = 0;
    int teeth = 0;
    for (auto _ : state) {
        plain += timedRun(state, set, photoCount, threads, teeth);
        const double seconds = timedRun(state, set, photoCount, threads, teeth, true);
        withOutputs += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["plain photos/s"] = photoCount * double(state.iterations()) / plain;
    state.counters["photos/s"] = photoCount * double(state.iterations()) / withOutputs;
    state.counters["time ratio"] = withOutputs / plain;
}

void batchDisk(benchmark::State& state)
{
    constexpr int count = 60;
    static Photos set(640, 480, count, "-small");
    const char* tmpfsEnv = std::getenv("QLN_BENCH_TMPFS");
    const char* diskEnv = std::getenv("QLN_BENCH_DISK");
    const fs::path tmpfs = fs::path(tmpfsEnv != nullptr ? tmpfsEnv : "/dev/shm") /
                           ("qln-bench-tmpfs-" + std::to_string(::getpid()));
    const fs::path disk = fs::path(diskEnv != nullptr ? diskEnv : fs::temp_directory_path().string()) /
                          ("qln-bench-disk-" + std::to_string(::getpid()));
    fs::create_directories(tmpfs);
    fs::create_directories(disk);
    const int threads = int(state.range(0));
    const size_t together = qln::batch::Options{}.picturesPerSync;
    // Argument 2: 0 for the fixed network, whose shorter inference leaves the disk's
    // share of the run largest; 1 for the folder's default (the larger network).
    static const qln::Network fixed =
        qln::loadNetwork(fs::path(QLN_SOURCE_DIR) / "models" / "tooth-seg", qln::NetworkChoice::fixedOnly);
    const qln::Network* network = state.range(1) == 0 ? &fixed : nullptr;
    double inMemory = 0, onDisk = 0, eachSynced = 0;
    int teeth = 0;
    for (auto _ : state) {
        inMemory += timedRun(state, set, count, threads, teeth, false, tmpfs, network, nullptr, together);
        eachSynced += timedRun(state, set, count, threads, teeth, false, disk, network, nullptr, 1);
        const double seconds = timedRun(state, set, count, threads, teeth, false, disk, network, nullptr, together);
        onDisk += seconds;
        state.SetIterationTime(seconds);
    }
    std::error_code ignored;
    fs::remove_all(tmpfs, ignored);
    fs::remove_all(disk, ignored);
    state.counters["tmpfs s"] = inMemory / double(state.iterations());
    state.counters["disk s"] = onDisk / double(state.iterations());
    state.counters["disk each s"] = eachSynced / double(state.iterations());
    state.counters["time ratio"] = onDisk / inMemory;
    state.counters["each ratio"] = eachSynced / inMemory;
    state.counters["teeth/photo"] = double(teeth) / count;
}

// The networks side by side on one thread: the fixed model.bin and the larger network.bin,
// each also with --refine (every proposal passed through the rectangle network of the same
// kind), over the ten 12-megapixel photos, in turn within every iteration.
void batchNetworks(benchmark::State& state)
{
    Photos& set = photos();
    const fs::path models = fs::path(QLN_SOURCE_DIR) / "models";
    const qln::Network fixed = qln::loadNetwork(models / "tooth-seg", qln::NetworkChoice::fixedOnly);
    const qln::Network larger = qln::loadNetwork(models / "tooth-seg");
    const qln::Network rectangle = qln::loadNetwork(models / "tooth-roi");
    const qln::Network fixedRectangle = qln::loadNetwork(models / "tooth-roi", qln::NetworkChoice::fixedOnly);
    if (!larger.larger() || !rectangle.larger()) {
        state.SkipWithError("models/ holds no larger networks");
        return;
    }
    double fixedSeconds = 0, largerSeconds = 0, fixedRefinedSeconds = 0, refinedSeconds = 0;
    int fixedTeeth = 0, largerTeeth = 0, refinedTeeth = 0;
    for (auto _ : state) {
        fixedSeconds += timedRun(state, set, kinds, 1, fixedTeeth, false, {}, &fixed);
        largerSeconds += timedRun(state, set, kinds, 1, largerTeeth, false, {}, &larger);
        fixedRefinedSeconds += timedRun(state, set, kinds, 1, fixedTeeth, false, {}, &fixed, &fixedRectangle);
        const double seconds = timedRun(state, set, kinds, 1, refinedTeeth, false, {}, &larger, &rectangle);
        refinedSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double photos = double(kinds) * double(state.iterations());
    state.counters["fixed ms/photo"] = 1000 * fixedSeconds / photos;
    state.counters["larger ms/photo"] = 1000 * largerSeconds / photos;
    state.counters["fixed refined ms/photo"] = 1000 * fixedRefinedSeconds / photos;
    state.counters["refined ms/photo"] = 1000 * refinedSeconds / photos;
    state.counters["larger/fixed"] = largerSeconds / fixedSeconds;
    state.counters["teeth fixed"] = double(fixedTeeth) / kinds;
    state.counters["teeth larger"] = double(largerTeeth) / kinds;
}

int allCores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

BENCHMARK(batchRun)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(allCores())->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(batchOutputs)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(batchDisk)->Args({1, 0})->Args({1, 1})->Args({allCores(), 0})->Args({allCores(), 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(batchNetworks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(batchScaling)->Arg(2)->Arg(4)->Arg(8)->Arg(allCores())->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
