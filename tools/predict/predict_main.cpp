// qln-predict: runs a network on one input, or times it. MODEL is a model folder (its
// network.bin when that is there, its model.bin otherwise) or one network file of either
// format, its digest file beside it.
//   qln-predict MODEL INPUT.f32 OUTPUT.f32   checks the digest file, loads the network, reads
//       3 x 192 x 192 little-endian floats and writes the 5 x 96 x 96 output as little-endian floats
//   qln-predict --bench N [--path P] MODEL   N timed predictions of a random input after a warm-up,
//       after the name of the convolution kernel: the one the engine picks for this processor,
//       or P (scalar, sse2, avx2, avx512), which gives the same bits at another speed
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/error_text.h"
#include "model/conv_engine.h"
#include "model/network.h"

namespace {

// Floats are read and written as raw memory without byte swapping, so a big-endian build must fail
// here.
static_assert(std::endian::native == std::endian::little, "the float files are little-endian");

namespace fs = std::filesystem;

// 110592 floats, or 442368 bytes.
constexpr size_t inputValues = 3 * 192 * 192;

int usage()
{
    std::cerr << "usage: qln-predict MODEL INPUT.f32 OUTPUT.f32\n"
                 "       qln-predict --bench N [--path scalar|sse2|avx2|avx512] MODEL\n"
                 "MODEL: a model folder (network.bin when present, else model.bin) or one network file\n";
    return 2;
}

qln::Network loadChecked(const fs::path& modelPath)
{
    std::error_code error;
    if (fs::is_directory(modelPath, error)) return qln::loadNetwork(modelPath);
    return qln::loadNetworkFile(modelPath);
}

// Accepts only a file of exactly inputValues floats; a wrong size throws instead of predicting on
// shifted or missing data.
std::vector<float> readInput(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<float> values(inputValues);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    // gcount tells how many bytes really arrived, so a short file is caught here.
    if (in.gcount() != static_cast<std::streamsize>(values.size() * sizeof(float)))
        throw std::runtime_error(path.string() + " holds fewer than " + std::to_string(inputValues) + " floats");
    // The read stops at the expected size, so only looking one byte further reveals a file that is
    // too long.
    if (in.peek() != std::ifstream::traits_type::eof())
        throw std::runtime_error(path.string() + " holds more than " + std::to_string(inputValues) + " floats");
    return values;
}

// Written beside the target and moved over it only when complete, so a failed run
// never leaves a partial output behind; an existing file is not replaced.
void writeOutput(const fs::path& path, const qln::Tensor& output)
{
    if (fs::exists(path)) throw std::runtime_error(path.string() + " already exists");
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create " + partial.string());
        out.write(reinterpret_cast<const char*>(output.data.data()),
                  static_cast<std::streamsize>(output.data.size() * sizeof(float)));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    std::error_code error;
    fs::rename(partial, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw std::runtime_error("cannot move the output to " + path.string() + ": " + qln::errorText(error));
    }
}

int predictFile(const fs::path& modelPath, const fs::path& inputPath, const fs::path& outputPath)
{
    const qln::Network model = loadChecked(modelPath);
    const qln::Tensor output = model.predictRGB(readInput(inputPath));
    writeOutput(outputPath, output);
    return 0;
}

qln::detail::ConvPath pathNamed(const std::string& name)
{
    for (const qln::detail::ConvPath path : {qln::detail::ConvPath::scalar, qln::detail::ConvPath::sse2,
                                             qln::detail::ConvPath::avx2, qln::detail::ConvPath::avx512})
        if (name == qln::detail::convPathName(path)) {
            if (!qln::detail::convPathSupported(path)) throw std::runtime_error("this processor lacks the " + name + " path");
            return path;
        }
    throw std::runtime_error("unknown path \"" + name + "\" (scalar, sse2, avx2 or avx512)");
}

int bench(const std::string& countText, const fs::path& modelPath, qln::detail::ConvPath path)
{
    char* end = nullptr;
    const long count = std::strtol(countText.c_str(), &end, 10);
    if (countText.empty() || *end != '\0' || count < 1 || count > 1000000)
        throw std::runtime_error("N must be a whole number from 1 to 1000000, not \"" + countText + "\"");
    const qln::Network model = loadChecked(modelPath);

    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> input(inputValues);
    for (float& v : input) v = value(random);

    for (int warmUp = 0; warmUp < 3; ++warmUp) model.predictWith(path, input);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(count));
    float checksum = 0.0f;
    for (long run = 0; run < count; ++run) {
        std::vector<float> copy = input;
        const auto start = std::chrono::steady_clock::now();
        const qln::Tensor output = model.predictWith(path, std::move(copy));
        const auto stop = std::chrono::steady_clock::now();
        checksum += output.data[run % output.data.size()];
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 == 1 ? times[times.size() / 2]
                                                : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("kernel=%s\n", qln::detail::convPathName(path));
    std::printf("network=%s\n", model.description().c_str());
    std::printf("runs=%ld checksum=%g\n", count, static_cast<double>(checksum));
    std::printf("median_ms=%.3f min_ms=%.3f\n", median, times.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "--bench") return bench(args[1], args[2], qln::detail::fastestConvPath());
        if (args.size() == 5 && args[0] == "--bench" && args[2] == "--path")
            return bench(args[1], args[4], pathNamed(args[3]));
        if (args.size() == 3 && args[0].rfind("--", 0) != 0) return predictFile(args[0], args[1], args[2]);
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "qln-predict: " << error.what() << "\n";
        return 1;
    }
}
