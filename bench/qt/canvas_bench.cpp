// The desktop canvas on a 4000 x 3000 photo: from a mouse move to
// the repainted canvas during a brush stroke (target: at most 16 ms), and a
// full repaint while panning (target: at most 10 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/app.h"
#include "core/image_io.h"
#include "platform/qt/qt_shell.h"

namespace {

QtMessageHandler defaultMessages = nullptr;

// The offscreen platform reports on every drag that it cannot grab the mouse.
void messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("This plugin does not support"))) return;
    if (defaultMessages) defaultMessages(type, context, message);
}

// One application object for the whole run; never destroyed, since Qt must
// not be torn down from a static destructor.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_qt";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    // Offscreen unless another platform is asked for (QT_QPA_PLATFORM=xcb under a display).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultMessages = qInstallMessageHandler(messages);
    new QApplication(argc, argv);
}

qln::Image photo(int width, int height)
{
    qln::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x / 16 + (random() & 15));
            p[1] = static_cast<uint8_t>(y / 12 + 40);
            p[2] = static_cast<uint8_t>((x + y) / 28);
            p[3] = 255;
        }
    return image;
}

qln::Tooth block(qln::Rect box)
{
    qln::Tooth tooth;
    tooth.box = box;
    tooth.mask.assign(static_cast<size_t>(box.width) * box.height, 255);
    return tooth;
}

// The program's window with a 4000 x 3000 photo opened from a file and 24
// objects on it, the first one selected.
class Desk {
public:
    Desk()
    {
        ensureApplication();
        folder = std::filesystem::temp_directory_path() / ("qln-bench-qt-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        qln::writeImage(folder / "photo.jpg", photo(4000, 3000), true, 90);
        shell = std::make_unique<qln::qt::QtShell>(argc, argv);
        shell->initialise();
        shell->setProgramFolder(folder);
        app = std::make_unique<App>(*shell);
        app->baseDir = folder;
        shell->show(shell->createMainWindow(*app, App::windowTitle, App::windowSize));
        settle();
        app->load(folder / "photo.jpg", -1);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 8; ++col) app->addTooth(block({100 + col * 480, 150 + row * 950, 420, 800}));
        app->selected = 0;
        app->update();
        settle();
    }
    ~Desk()
    {
        shell->uninitialise();
        app.reset();
        shell.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    QWidget* canvas() const { return shell->canvasWidget(); }
    static void settle()
    {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held)
    {
        QMouseEvent event(type, QPointF(at), canvas()->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &event);
    }
    QPoint canvasPoint(int x, int y) const
    {
        return QPoint(static_cast<int>(app->offsetX + app->zoom * (x + 0.5)),
                      static_cast<int>(app->offsetY + app->zoom * (y + 0.5)));
    }

    int argc = 1;
    char name[9] = "bench_qt";
    char* argv[2] = {name, nullptr};
    std::filesystem::path folder;
    std::unique_ptr<qln::qt::QtShell> shell;
    std::unique_ptr<App> app;
};

// range(0): 0 = the photo fitted to the canvas, 1 = one image pixel per canvas pixel.
void brushStrokeMoveToRepaint(benchmark::State& state)
{
    Desk desk;
    App& app = *desk.app;
    if (state.range(0) == 1) {
        app.zoom = 1.0;
        app.offsetX = -100.0;
        app.offsetY = -150.0;
    }
    desk.shell->control(controlId::brushAdd)->setFocus();
    app.command(controlId::brushAdd, 0);
    const QPoint start = desk.canvasPoint(310, 550);
    desk.mouse(QEvent::MouseButtonPress, Qt::LeftButton, start, Qt::LeftButton);
    if (!app.dragging) {
        state.SkipWithError("the brush stroke did not start");
        return;
    }
    desk.canvas()->repaint();
    int step = 0;
    for (auto _ : state) {
        // Back and forth over the selected object, 6 canvas pixels per move.
        const int offset = (step % 20 < 10 ? step % 10 : 10 - step % 10) * 6;
        ++step;
        desk.mouse(QEvent::MouseMove, Qt::NoButton, start + QPoint(offset, offset / 2), Qt::LeftButton);
        desk.canvas()->repaint();
    }
    desk.mouse(QEvent::MouseButtonRelease, Qt::LeftButton, start, Qt::NoButton);
    state.counters["canvas_px"] = static_cast<double>(desk.canvas()->width()) * desk.canvas()->height();
    state.counters["zoom"] = app.zoom;
}
BENCHMARK(brushStrokeMoveToRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void panRepaint(benchmark::State& state)
{
    Desk desk;
    App& app = *desk.app;
    if (state.range(0) == 1) {
        app.zoom = 1.0;
        app.offsetX = -100.0;
        app.offsetY = -150.0;
    }
    const QPoint start(400, 300);
    desk.mouse(QEvent::MouseButtonPress, Qt::MiddleButton, start, Qt::MiddleButton);
    if (!app.panning) {
        state.SkipWithError("the pan did not start");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const int offset = (step % 40 < 20 ? step % 20 : 20 - step % 20) * 3;
        ++step;
        desk.mouse(QEvent::MouseMove, Qt::NoButton, start + QPoint(offset, -offset), Qt::MiddleButton);
        desk.canvas()->repaint();
    }
    desk.mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, start, Qt::NoButton);
    state.counters["canvas_px"] = static_cast<double>(desk.canvas()->width()) * desk.canvas()->height();
    state.counters["objects"] = static_cast<double>(app.teeth.size());
}
BENCHMARK(panRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
