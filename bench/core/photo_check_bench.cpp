// What the structure check adds to opening a photo: the check alone and the
// whole readImage (check included) on the same file, alternating, for the
// largest photos accepted as baseline JPEG, progressive JPEG and PNG. The
// check's share is check_ms / read_ms.
//   bench_core --benchmark_filter=photoCheckShare
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/image_io.h"
#include "core/photo_check.h"

namespace {

namespace fs = std::filesystem;

// A photo-like picture: smooth areas with fine noise, so that both codecs work
// about as hard as on a real photo.
qln::Image photoLike(int width, int height)
{
    qln::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    uint32_t state = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>(state >> 28);
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x / 32 + noise);
            p[1] = static_cast<uint8_t>(y / 24 + noise);
            p[2] = static_cast<uint8_t>((x + y) / 56 + noise);
            p[3] = 255;
        }
    return image;
}

void photoCheckShare(benchmark::State& state)
{
    const bool png = state.range(0) == 1;
    const fs::path folder = fs::temp_directory_path() / ("qln-check-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / (png ? "photo.png" : "photo.jpg");
    qln::writeImage(path, photoLike(static_cast<int>(state.range(1)), static_cast<int>(state.range(2))), !png, 90);

    double check = 0, read = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        const qln::PhotoStructure found = qln::checkPhotoStructure(file);
        std::fclose(file);
        benchmark::DoNotOptimize(found.width);
        check += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        const qln::Image image = qln::readImage(path);
        benchmark::DoNotOptimize(image.pixels.data());
        read += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["check_ms"] = check / runs * 1e3;
    state.counters["read_ms"] = read / runs * 1e3;
    state.counters["share"] = check / read;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

// JPEG (0) and PNG (1) at 48 and at 3 megapixels.
BENCHMARK(photoCheckShare)
    ->Args({0, 8000, 6000})
    ->Args({1, 8000, 6000})
    ->Args({0, 2000, 1500})
    ->Args({1, 2000, 1500})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
