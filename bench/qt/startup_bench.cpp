// Time to the first shown main window, with the demo set beside the program,
// against an empty window of the same size on the same toolkit; and the ten
// demo thumbnails decoded whole against decoded reduced. Run interleaved:
//   bench_qt --benchmark_filter='Shown|Thumbnails' --benchmark_repetitions=5
//            --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "app/annotations.h"
#include "app/app.h"
#include "app/pictures.h"
#include "core/image_io.h"
#include "platform/qt/qt_shell.h"

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_qt";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

void settle()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The folder holding demo/ and models/: beside the benchmark.
std::filesystem::path programFolder()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

void emptyWindowShown(benchmark::State& state)
{
    ensureApplication();
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        window->resize(App::windowSize.width, App::windowSize.height);
        window->show();
        settle();
        benchmark::DoNotOptimize(window->isVisible());
        state.PauseTiming();
        window.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(emptyWindowShown)->Unit(benchmark::kMillisecond);

void mainWindowShown(benchmark::State& state)
{
    ensureApplication();
    const std::filesystem::path folder = programFolder();
    if (!std::filesystem::exists(folder / "demo" / "manifest.json")) {
        state.SkipWithError("no demo set beside the benchmark");
        return;
    }
    int argc = 1;
    char name[] = "bench_qt";
    char* argv[] = {name, nullptr};
    for (auto _ : state) {
        auto shell = std::make_unique<qln::qt::QtShell>(argc, argv);
        shell->initialise();
        shell->setProgramFolder(folder);
        auto app = std::make_unique<App>(*shell);
        app->baseDir = folder;
        shell->show(shell->createMainWindow(*app, App::windowTitle, App::windowSize));
        settle();
        benchmark::DoNotOptimize(app->thumbnails.size());
        state.PauseTiming();
        shell->uninitialise();
        app.reset();
        shell.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(mainWindowShown)->Unit(benchmark::kMillisecond);

// range(0): 0 decodes each demo photo whole, 1 reduced as the program does.
void demoThumbnails(benchmark::State& state)
{
    ensureApplication();
    const std::filesystem::path images = programFolder() / "demo" / "images";
    for (auto _ : state) {
        for (int number = 1; number <= 10; ++number) {
            const std::filesystem::path path = images / qln::demoImageName(number);
            if (state.range(0) == 0) {
                benchmark::DoNotOptimize(qln::thumbnail(qln::readImage(path)).pixels.data());
            } else {
                const qln::ReducedImage photo = qln::readImageReduced(path, 112);
                benchmark::DoNotOptimize(qln::thumbnail(photo.image, photo.width, photo.height).pixels.data());
            }
        }
    }
}
BENCHMARK(demoThumbnails)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
