// What a hostile PNG costs to decode next to the same picture stored plainly,
// measured side by side in one run: each iteration decodes the plain file and
// then each hostile variant, so that a shared host's drift moves them alike.
// The variants carry 500 zTXt chunks inflating to 7 MB each (3.6 MB of file,
// within the structure check's bound on metadata) or pixel data that goes on inflating for 4 GB past the last row
// (4.2 MB of file). Counters: milliseconds per decode and the ratio of each
// variant to the plain file.
//   bench_reliability --benchmark_filter=hostilePngDecode
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/image_io.h"
#include "support/hostile_png.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void hostilePngDecode(benchmark::State& state)
{
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const fs::path folder = fs::temp_directory_path() / ("qln-hostile-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path files[] = {folder / "plain.png", folder / "text.png", folder / "overlong.png"};
    writeFile(files[0], hostile::plainPng(width, height));
    writeFile(files[1], hostile::pngWithTextBombs(width, height, 500, 7'000'000));
    writeFile(files[2], hostile::pngWithOverlongPixelData(width, height, uint64_t{4} << 30));

    double seconds[3] = {0, 0, 0};
    for (auto _ : state)
        for (int k = 0; k < 3; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const qln::Image image = qln::readImage(files[k]);
            benchmark::DoNotOptimize(image.pixels.data());
            seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (image.width != static_cast<int32_t>(width)) state.SkipWithError("a file did not decode");
        }
    const double runs = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = seconds[0] / runs * 1e3;
    state.counters["text_ms"] = seconds[1] / runs * 1e3;
    state.counters["overlong_ms"] = seconds[2] / runs * 1e3;
    state.counters["text_ratio"] = seconds[1] / seconds[0];
    state.counters["overlong_ratio"] = seconds[2] / seconds[0];
    state.counters["text_file_MB"] = static_cast<double>(fs::file_size(files[1])) / 1e6;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

// The largest photo accepted (48 megapixels), a medium one and a small one.
BENCHMARK(hostilePngDecode)
    ->Args({8000, 6000})
    ->Args({2000, 1500})
    ->Args({640, 480})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
