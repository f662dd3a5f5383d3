// Peak resident memory and wall time of `quillon-batch --threads 1` over the
// hostile photo files: PNGs whose chunks claim 2 GiB in 141 bytes, 1,500 text
// chunks inflating to 7 MB each, pixel data inflating 4 GB past the last row,
// JPEG frames wider than the decoder takes, and a boxes file of 3,000
// rectangles for one 480 x 480 photo (a rectangle model that accepts every
// box, so that the photo's 96 objects are reached after 96 boxes). The program
// runs as a child process beside this benchmark (the release build puts both,
// and models/, in one folder); the peak is the child's ru_maxrss, which cannot
// be below this process's resident memory at the fork (bench_rss_MiB).
//   bench_reliability --benchmark_filter=hostileBatch
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reliability/hostile_files.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct ChildCost {
    int status = -1;
    double peakMiB = 0;
    double seconds = 0;
};

// Runs the program with arguments, its output thrown away.
ChildCost runChild(const std::vector<std::string>& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    ChildCost cost;
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return cost;
}

// Writes the hostile files into folder in a child process: the child's own
// peak (ru_maxrss) starts from this process's resident memory at the fork, so
// the benchmark keeps the files' bytes out of it. Returns the photos' paths.
std::vector<std::string> writeHostileFiles(const fs::path& folder)
{
    std::vector<std::string> photos;
    for (const char* kind : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL"})
        photos.push_back((folder / "in" / (std::string("claims-2gib-") + kind + ".png")).string());
    for (const char* name : {"text-bombs.png", "overlong-pixel-data.png", "side-65535.jpg", "sides-65535.jpg", "plain.png"})
        photos.push_back((folder / "in" / name).string());
    const pid_t child = ::fork();
    if (child == 0) {
        size_t next = 0;
        for (const char* kind : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL"})
            writeFile(photos[next++], hostile::pngClaimingHugeChunk(kind));
        writeFile(photos[next++], hostile::pngWithTextBombs(64, 64, 1500, 7'000'000));
        writeFile(photos[next++], hostile::pngWithOverlongPixelData(64, 64, uint64_t{4} << 30));
        writeFile(photos[next++], hostile::jpegHeaderClaiming(65535, 16, folder / "scratch.jpg"));
        writeFile(photos[next++], hostile::jpegHeaderClaiming(65535, 65535, folder / "scratch.jpg"));
        writeFile(photos[next++], hostile::plainPng(64, 64));
        writeFile(folder / "boxed.png", hostile::plainPng(480, 480));
        std::string boxes;
        for (int i = 0; i < 3000; ++i)
            boxes += (folder / "boxed.png").string() + " " + std::to_string(40 * (i % 12) + 4) + " " +
                     std::to_string(40 * ((i / 12) % 12) + 4) + " 32 32\n";
        writeFile(folder / "boxes.txt", boxes);
        fixtures::writeModel(folder / "models/tooth-roi", fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return photos;
}

void hostileBatch(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("qln-hostile-batch-" + std::to_string(::getpid()));
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    const std::vector<std::string> photos = writeHostileFiles(folder);
    if (photos.empty()) {
        state.SkipWithError("could not write the hostile files");
        return;
    }

    const std::string program = (programFolder() / "quillon-batch").string();
    const std::string models = (programFolder() / "models").string();
    std::vector<std::string> all = {program, "--quiet", "--threads", "1", "--models", models, "--out", (folder / "out").string()};
    all.insert(all.end(), photos.begin(), photos.end());
    const std::vector<std::string> boxed = {program,
                                            "--quiet",
                                            "--threads",
                                            "1",
                                            "--models",
                                            (folder / "models").string(),
                                            "--out",
                                            (folder / "out").string(),
                                            "--boxes",
                                            (folder / "boxes.txt").string(),
                                            (folder / "boxed.png").string()};
    ChildCost files, rectangles;
    for (auto _ : state) {
        files = runChild(all);
        rectangles = runChild(boxed);
    }
    state.counters["files_peak_MiB"] = files.peakMiB;
    state.counters["files_s"] = files.seconds;
    state.counters["files_exit"] = files.status;
    state.counters["boxes_peak_MiB"] = rectangles.peakMiB;
    state.counters["boxes_s"] = rectangles.seconds;
    state.counters["boxes_exit"] = rectangles.status;
    // The floor under both peaks: this process's own resident memory, which each child starts with.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) state.counters["bench_rss_MiB"] = std::stod(line.substr(6)) / 1024.0;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

BENCHMARK(hostileBatch)->Iterations(1)->Unit(benchmark::kMillisecond);
