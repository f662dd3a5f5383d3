// Resident memory of the whole program with the largest photo it accepts and
// the collection at its caps: a 48-megapixel photo, 96 objects tiling it, the
// undo stack filled to its limits, redo filled by undoing, a repaint and an
// export of every object, for two object sizes. Each phase reports the peak (VmHWM) it reached and
// the resident size (VmRSS) after it, in MiB, read from /proc/self/status; the
// peak is reset between phases through /proc/self/clear_refs.
//   bench_reliability --benchmark_filter=peakMemory
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "../app/bench_shell.h"
#include "app/app.h"
#include "core/image_io.h"

namespace {

namespace fs = std::filesystem;

// kB value of one "Name:  123 kB" line of /proc/self/status, in MiB.
double statusMiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return -1.0;
}

// Resets VmHWM to the current VmRSS.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Writes an 8000 x 6000 JPEG in a child process, so that making it does not
// count towards this process's memory.
bool writePhoto(const fs::path& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        qln::Image image;
        image.width = 8000;
        image.height = 6000;
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                p[0] = static_cast<uint8_t>(x / 40 + y % 7);
                p[1] = static_cast<uint8_t>(y / 30 + x % 5);
                p[2] = static_cast<uint8_t>((x + y) / 60);
                p[3] = 255;
            }
        try {
            qln::writeImage(path, image, true, 90);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Answers every question with Yes and picks the given export folder.
class ExportingShell : public bench::QuietShell {
public:
    fs::path exportFolder;
    qln::Answer messageBox(qln::Handle, const std::string&, const std::string&, qln::Icon, qln::Buttons) override
    {
        return qln::Answer::Yes;
    }
    std::optional<fs::path> pickFolder(qln::Handle, const std::string&) override { return exportFolder; }
};

void peakMemory(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("qln-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder / "export");
    if (!writePhoto(folder / "photo.jpg")) {
        state.SkipWithError("could not write the photo");
        return;
    }
    for (auto _ : state) {
        ExportingShell shell;
        shell.exportFolder = folder / "export";
        App app(shell);
        app.baseDir = folder;
        shell.createMainWindow(app, App::windowTitle, App::windowSize);
        const auto phase = [&](const char* name) {
            state.counters[std::string(name) + "_peak_MiB"] = statusMiB("VmHWM");
            state.counters[std::string(name) + "_rss_MiB"] = statusMiB("VmRSS");
            resetPeak();
        };
        resetPeak();
        phase("0_started");

        app.load(folder / "photo.jpg", -1);
        if (app.image.width != 8000) {
            state.SkipWithError("the photo did not open");
            break;
        }
        phase("1_opened");

        // 96 objects in a 12 x 8 grid, each added as the tools add one.
        const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 12; ++col) {
                qln::Tooth tooth;
                tooth.box = {col * 666, row * 750, width, height};
                tooth.mask.assign(static_cast<size_t>(width) * height, 255);
                tooth.reviewed = true;
                app.addTooth(std::move(tooth));
            }
        state.counters["objects"] = static_cast<double>(app.teeth.size());
        phase("2_96_objects");

        // Every further edit takes a snapshot: the stack stays at its caps.
        for (size_t i = 0; i < 2 * App::maxSnapshots; ++i) app.history();
        for (size_t i = 0; i < App::maxSnapshots; ++i) app.restore(false);
        state.counters["undo"] = static_cast<double>(app.undo.size());
        state.counters["redo"] = static_cast<double>(app.redo.size());
        phase("3_history_at_caps");

        bench::QuietSurface surface;
        app.onPaint(surface);
        phase("4_painted");

        app.exportAll();
        phase("5_exported");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

// Objects tiling the whole photo (48 MB of masks, one undo snapshot fits the
// 64 MiB cap), and typical tooth boxes of 300 x 450 (13 MB, four snapshots).
BENCHMARK(peakMemory)->Args({666, 750})->Args({300, 450})->Iterations(1)->Unit(benchmark::kMillisecond);
