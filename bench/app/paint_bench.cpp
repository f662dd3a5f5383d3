// App::paint of the default canvas (874 x 651) over a 12-megapixel photo with
// 32 objects, and one brush dab followed by the repaint it causes.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_shell.h"

namespace {

constexpr int photoWidth = 4000;
constexpr int photoHeight = 3000;

qln::Image photo()
{
    qln::Image image;
    image.width = photoWidth;
    image.height = photoHeight;
    image.pixels.resize(static_cast<size_t>(photoWidth) * photoHeight * 4);
    for (int y = 0; y < photoHeight; ++y)
        for (int x = 0; x < photoWidth; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * photoWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(y * 5 + 40);
            p[2] = static_cast<uint8_t>(x * 3 + y * 11);
            p[3] = 255;
        }
    return image;
}

// An upright ellipse filling its box, the rough shape of a tooth.
qln::Tooth tooth(int id, qln::Rect box)
{
    qln::Tooth t;
    t.id = id;
    t.box = box;
    t.mask.resize(static_cast<size_t>(box.width) * box.height);
    const double a = box.width / 2.0;
    const double b = box.height / 2.0;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const double dx = (x + 0.5 - a) / a;
            const double dy = (y + 0.5 - b) / b;
            t.mask[static_cast<size_t>(y) * box.width + x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
        }
    return t;
}

struct Scene {
    bench::QuietShell shell;
    std::unique_ptr<App> app;

    Scene()
    {
        app = std::make_unique<App>(shell);
        shell.createMainWindow(*app, App::windowTitle, App::windowSize);
        app->image = photo();
        // Two rows of sixteen teeth across the photo, as on a frontal view.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 16; ++col)
                app->teeth.push_back(tooth(row * 16 + col + 1, {40 + col * 245, 300 + row * 1300, 230, 1100}));
        app->selected = 5;
        app->fitPhoto();
    }
};

void BM_PaintTwelveMegapixelsWith32Masks(benchmark::State& state)
{
    Scene scene;
    bench::QuietSurface surface;
    for (auto _ : state) {
        scene.app->paint(surface);
        benchmark::DoNotOptimize(surface.firstPixel);
    }
}
BENCHMARK(BM_PaintTwelveMegapixelsWith32Masks)->Unit(benchmark::kMillisecond);

void BM_PaintBrightenedAndZoomedIn(benchmark::State& state)
{
    // Zoomed into one tooth: nearly every canvas pixel goes through the mask test.
    Scene scene;
    scene.shell.setCheck(scene.app->control(controlId::brighten), qln::CheckState::Checked);
    scene.app->zoom = 0.8;
    scene.app->offsetX = -(40 + 5 * 245) * 0.8 + 300;
    scene.app->offsetY = -300 * 0.8 + 100;
    bench::QuietSurface surface;
    for (auto _ : state) {
        scene.app->paint(surface);
        benchmark::DoNotOptimize(surface.firstPixel);
    }
}
BENCHMARK(BM_PaintBrightenedAndZoomedIn)->Unit(benchmark::kMillisecond);

void BM_BrushDabThenPaint(benchmark::State& state)
{
    Scene scene;
    scene.app->tool = Tool::BrushAdd;
    bench::QuietSurface surface;
    const qln::Rect box = scene.app->teeth[5].box;
    int step = 0;
    for (auto _ : state) {
        // Dabs of the default radius 18 wander over the selected tooth.
        const qln::Point p{box.x + 20 + (step * 37) % (box.width - 40), box.y + 20 + (step * 53) % (box.height - 40)};
        ++step;
        scene.app->brushAt(p);
        scene.app->paint(surface);
        benchmark::DoNotOptimize(surface.firstPixel);
    }
}
BENCHMARK(BM_BrushDabThenPaint)->Unit(benchmark::kMillisecond);

}  // namespace
