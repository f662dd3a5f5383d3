// Photo decoding against libjpeg-turbo's plain decode of the same file, writing
// one exported crop as PNG and JPEG, and the crop itself. Every picture is made
// by the benchmark in a temporary folder.

#include <benchmark/benchmark.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/crop.h"
#include "core/image_io.h"

namespace {

namespace fs = std::filesystem;

// Smooth colour fields with fine noise, roughly as hard to code as a photo.
qln::Image photoLike(int width, int height)
{
    qln::Image image{width, height, qln::PixelBytes(size_t(width) * height * 4, 0)};
    std::minstd_rand random(42);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = &image.pixels[size_t(y) * width * 4];
        const double fy = double(y) / height;
        for (int x = 0; x < width; ++x, p += 4) {
            const double fx = double(x) / width;
            const int noise = int(random() % 9) - 4;
            const double wave = 40 * std::sin(fx * 23 + fy * 7) + 30 * std::cos(fy * 31 - fx * 5);
            p[0] = uint8_t(std::clamp(int(120 + wave * 0.6 + 50 * fx) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(int(150 + wave * 0.8 - 40 * fy) + noise, 0, 255));
            p[2] = uint8_t(std::clamp(int(190 + wave + 30 * fx * fy) + noise, 0, 255));
            p[3] = 255;
        }
    }
    return image;
}

std::vector<uint8_t> encodeJpeg(const qln::Image& image, int quality, const std::vector<uint8_t>& app1 = {})
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!app1.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(&image.pixels[size_t(cinfo.next_scanline) * image.width * 4]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// EXIF block with the given Orientation in IFD0.
std::vector<uint8_t> orientationExif(uint8_t orientation)
{
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The temporary folder with the test photos, made on first use and removed at exit.
struct Photos {
    fs::path folder;
    fs::path small;    // 4000 x 3000
    fs::path large;    // 6000 x 8000
    fs::path clockwise;   // 4000 x 3000, EXIF orientation 6
    fs::path upsideDown;  // 4000 x 3000, EXIF orientation 3
    qln::Image photo;  // the 4000 x 3000 picture itself
    Photos()
    {
        std::random_device seed;
        folder = fs::temp_directory_path() / ("qln-bench-core-" + std::to_string(seed()));
        fs::create_directories(folder);
        photo = photoLike(4000, 3000);
        small = folder / "photo-4000x3000.jpg";
        clockwise = folder / "photo-4000x3000-orientation6.jpg";
        upsideDown = folder / "photo-4000x3000-orientation3.jpg";
        large = folder / "photo-6000x8000.jpg";
        writeFile(small, encodeJpeg(photo, 92));
        writeFile(clockwise, encodeJpeg(photo, 92, orientationExif(6)));
        writeFile(upsideDown, encodeJpeg(photo, 92, orientationExif(3)));
        writeFile(large, encodeJpeg(photoLike(6000, 8000), 92));
    }
    ~Photos()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    const fs::path& byIndex(int64_t index) const { return index == 0 ? small : large; }
};

Photos& photos()
{
    static Photos instance;
    return instance;
}

// A tooth-like object: an ellipse filling its box.
qln::Tooth ellipseTooth(qln::Rect box)
{
    qln::Tooth tooth;
    tooth.box = box;
    tooth.mask.resize(size_t(box.width) * box.height);
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const double dx = (x + 0.5) / box.width * 2 - 1, dy = (y + 0.5) / box.height * 2 - 1;
            tooth.mask[size_t(y) * box.width + x] = dx * dx + dy * dy <= 1 ? 255 : 0;
        }
    return tooth;
}

void BM_ReadImage(benchmark::State& state)
{
    const fs::path& path = photos().byIndex(state.range(0));
    for (auto _ : state) {
        qln::Image image = qln::readImage(path);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_ReadImage)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the file read into memory and decoded by libjpeg-turbo straight
// into BGRA in one fresh buffer, with no checks or orientation around it.
void BM_LibjpegTurboDecode(benchmark::State& state)
{
    const fs::path& path = photos().byIndex(state.range(0));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> file(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()));
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr error{};
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        const size_t stride = size_t(cinfo.output_width) * 4;
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * cinfo.output_height]);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels.get() + (cinfo.output_scanline + i) * stride;
            jpeg_read_scanlines(&cinfo, rows, count);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.get());
    }
}
BENCHMARK(BM_LibjpegTurboDecode)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond)->UseRealTime();

// The 4000 x 3000 photo with EXIF orientation 6 (turned clockwise) and 3 (by 180 degrees).
void BM_ReadImageTurned(benchmark::State& state)
{
    const fs::path& path = state.range(0) == 6 ? photos().clockwise : photos().upsideDown;
    for (auto _ : state) {
        qln::Image image = qln::readImage(path);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_ReadImageTurned)->Arg(6)->Arg(3)->ArgName("orientation")->Unit(benchmark::kMillisecond)->UseRealTime();

// One exported object: a 400 x 600 cut of the photo, transparent (PNG) or on
// white (JPEG). Each round writes a new file, flushed to disk, and removes it
// outside the measured time.
void writeCrop(benchmark::State& state, bool jpeg)
{
    const qln::Tooth tooth = ellipseTooth({1800, 1200, 400, 600});
    const qln::Image cut = qln::crop(photos().photo, tooth, 0, jpeg, {255, 255, 255});
    const fs::path folder = photos().folder;
    int64_t round = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const fs::path path = folder / ("tooth-" + std::to_string(round++) + (jpeg ? ".jpg" : ".png"));
        qln::writeImage(path, cut, jpeg, 95);
        state.PauseTiming();
        bytes = int64_t(fs::file_size(path));
        fs::remove(path);
        state.ResumeTiming();
    }
    state.counters["file_kB"] = double(bytes) / 1000.0;
}

void BM_WriteImagePng(benchmark::State& state) { writeCrop(state, false); }
void BM_WriteImageJpeg(benchmark::State& state) { writeCrop(state, true); }
BENCHMARK(BM_WriteImagePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteImageJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1000 x 1000 object cut out of a 12-megapixel photo with a 10 % margin.
void BM_Crop(benchmark::State& state)
{
    const bool flatten = state.range(0) != 0;
    const qln::Tooth tooth = ellipseTooth({1500, 1000, 1000, 1000});
    const qln::Image& photo = photos().photo;
    for (auto _ : state) {
        qln::Image cut = qln::crop(photo, tooth, 10, flatten, {255, 255, 255});
        benchmark::DoNotOptimize(cut.pixels.data());
    }
}
BENCHMARK(BM_Crop)->Arg(0)->Arg(1)->ArgName("flatten")->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace
