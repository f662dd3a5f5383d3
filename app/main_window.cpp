// Start-up, the event handlers of the main window and the canvas, keyboard
// shortcuts, the wheel zoom and the close sequence.
#include <cmath>
#include <exception>

#include "app/app.h"

namespace {

const char* const operationFailed = "Операция не выполнена. Проверьте данные и свободную память.";
const char* const processingFailed = "Ошибка обработки. Проверьте свободную память.";

}  // namespace

App::App(qln::Shell& shell) : shell(shell) {}

App::~App()
{
    // A joinable thread would end the process when destroyed; the close
    // sequence joins it, and a run that outlived it must not take the process down.
    cancel.exchange(true);
    if (worker.joinable()) worker.join();
}

int runApplication(qln::Shell& shell)
{
    if (!shell.initialise()) return 1;
    int code = 0;
    {
        App app(shell);
        app.instance = shell.instance();
        app.baseDir = shell.programFolder();
        // The window opens on the primary display at its DPI; a different DPI
        // of the window once made is taken in onCreate.
        app.setDpi(shell.displayDpi());
        const qln::Handle window = shell.createMainWindow(app, App::windowTitle, app.scaled(App::windowSize));
        if (window == qln::Handle::none) {
            code = 2;
        } else {
            shell.show(window);
            // A photo named on the command line opens as a dropped one does.
            const std::vector<std::filesystem::path> files = shell.commandLineFiles();
            if (!files.empty()) app.onDropFiles(files);
            shell.runLoop();
        }
    }
    shell.uninitialise();
    return code;
}

// ----- main window -----
// Every handler of the main window reports an escaped exception in one box and
// leaves the event to the toolkit's default; no failure ends the program.
//
// A result or a command that arrives while a handler is still running came in
// through the nested event loop of one of its dialogs or message boxes (on every
// toolkit a modal loop dispatches posted events, a list's queued choice
// included). It waits until that handler has ended, so that nothing changes
// under an open dialog and an operation that asked the user something works on
// the objects as they stood when it asked.

namespace {

class HandlerScope {
public:
    explicit HandlerScope(App& app) : app(app) { ++app.handling; }
    ~HandlerScope() { --app.handling; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    App& app;
};

template <typename Action>
bool guarded(App& app, const char* failure, Action action)
{
    bool handled = false;
    {
        const HandlerScope scope(app);
        try {
            action();
            handled = true;
        } catch (...) {
            try {
                app.messageBox(failure, App::caption, qln::Icon::Error, qln::Buttons::Ok);
            } catch (...) {
            }
        }
    }
    if (app.handling == 0) app.deliverHeldResults();
    return handled;
}

template <typename Action>
bool guardedMain(App& app, Action action)
{
    return guarded(app, operationFailed, action);
}

template <typename Action>
bool guardedCanvas(App& app, Action action)
{
    return guarded(app, processingFailed, action);
}

}  // namespace

bool App::onCreate(qln::Handle created)
{
    return guardedMain(*this, [&] {
        window = created;
        setDpi(shell.windowDpi(window));
        canvas = shell.createCanvas(window);
        make();
        shell.acceptFiles(window);
    });
}

bool App::onSize()
{
    return guardedMain(*this, [&] {
        if (canvas != qln::Handle::none) layout();
    });
}

qln::Size App::onMinimumSize() const { return scaled(minimumSize); }

std::optional<int32_t> App::onMeasureItem(int32_t id) const
{
    if (id == controlId::demoPicker) return scaled(demoRowHeight);
    return std::nullopt;
}

bool App::onDrawItem(int32_t id, const qln::DemoItem& item)
{
    if (id != controlId::demoPicker) return false;
    return guardedMain(*this, [&] { drawDemo(item); });
}

bool App::onCommand(int32_t id, int32_t code)
{
    if (handling > 0) {
        try {
            held.push_back({nullptr, id, code});
        } catch (...) {
            // No room to hold it: dropped, as a click on a busy window is.
        }
        return true;
    }
    return guardedMain(*this, [&] { command(id, code); });
}

bool App::onDropFiles(const std::vector<std::filesystem::path>& files)
{
    return guardedMain(*this, [&] {
        if (files.empty()) return;
        endDrag(false);
        load(files.front(), -1);
    });
}

bool App::onResult(std::unique_ptr<Result> result)
{
    if (handling > 0) {
        try {
            held.reserve(held.size() + 1);  // the result stays here if there is no room
            held.push_back({std::move(result), 0, 0});
            return true;
        } catch (...) {
            // No room to hold it: it is taken now rather than lost with busy left set.
        }
    }
    return guardedMain(*this, [&] { done(std::move(result)); });
}

void App::deliverHeldResults()
{
    while (handling == 0 && !held.empty()) {
        HeldEvent next = std::move(held.front());
        held.erase(held.begin());
        if (next.result)
            onResult(std::move(next.result));
        else
            onCommand(next.command, next.code);
    }
}

bool App::onClose()
{
    return guardedMain(*this, [&] { closeSequence(); });
}

bool App::onDestroy()
{
    return guardedMain(*this, [&] { shell.quit(0); });
}

void App::closeSequence()
{
    if (dirty) {
        const qln::Answer answer = messageBox("Есть несохраненные изменения. Продолжить?", caption,
                                              qln::Icon::Warning, qln::Buttons::YesNo);
        if (answer != qln::Answer::Yes) return;
    }
    cancel.exchange(true);
    if (worker.joinable()) worker.join();
    // Results that arrived after the run ended, or while this question was
    // open, are freed unapplied, and held commands are dropped.
    for (auto& result : shell.removeQueuedResults()) result.reset();
    held.clear();
    endGestures();
    shell.destroyWindow(window);
}

bool App::onKeyDown(qln::Key key, qln::Modifiers modifiers)
{
    // Runs in the event loop itself, outside every handler: a failure to ask
    // for the focus leaves the key to its window instead of ending the program.
    try {
        return translateKey(key, modifiers);
    } catch (...) {
        return false;
    }
}

bool App::translateKey(qln::Key key, qln::Modifiers modifiers)
{
    int32_t commandId = 0;
    if (modifiers.ctrl) {
        switch (key) {
        case qln::Key::E: commandId = controlId::exportAll; break;
        case qln::Key::O: commandId = controlId::open; break;
        case qln::Key::Y: commandId = controlId::redo; break;
        case qln::Key::Z: commandId = controlId::undo; break;
        default: return false;
        }
    } else if (key == qln::Key::Delete) {
        // Inside the four number fields Delete edits the text, not the objects.
        const qln::Handle focused = shell.focus();
        if (focused != qln::Handle::none) {
            for (const int32_t field : {controlId::fdiField, controlId::margin, controlId::quality,
                                        controlId::radius}) {
                if (control(field) == focused) return false;
            }
        }
        commandId = controlId::remove;
    } else if (key == qln::Key::Escape) {
        commandId = controlId::cancel;
    } else {
        return false;
    }
    onCommand(commandId, 0);
    return true;
}

// ----- canvas -----

void App::onPaint(qln::CanvasSurface& surface)
{
    try {
        paint(surface);
    } catch (...) {
        try {
            surface.fill({0, 0, 0});
        } catch (...) {
        }
    }
}

bool App::onMouseMove(int32_t x, int32_t y, qln::HeldButtons held)
{
    return guardedCanvas(*this, [&] { mouseMove(x, y, held); });
}

bool App::onLeftDown(int32_t x, int32_t y, qln::Modifiers modifiers)
{
    return guardedCanvas(*this, [&] {
        if (modifiers.space)
            startPan(x, y, false);
        else
            click(x, y, modifiers.shift);
    });
}

bool App::onLeftUp(int32_t x, int32_t y)
{
    return guardedCanvas(*this, [&] { mouseUp(x, y); });
}

bool App::onLeftDoubleClick(int32_t, int32_t)
{
    return guardedCanvas(*this, [&] {
        if (tool == Tool::Polygon) finish();
    });
}

bool App::onMiddleDown(int32_t x, int32_t y)
{
    return guardedCanvas(*this, [&] { startPan(x, y, true); });
}

bool App::onMiddleUp(int32_t x, int32_t y)
{
    return guardedCanvas(*this, [&] { mouseUp(x, y); });
}

bool App::onWheel(int32_t delta, int32_t x, int32_t y)
{
    return guardedCanvas(*this, [&] { wheelZoom(delta, x, y); });
}

bool App::onCaptureLost()
{
    return guardedCanvas(*this, [&] { endGestures(false); });
}

bool App::onDpiChanged(int32_t newDpi, qln::Rect suggested)
{
    return guardedMain(*this, [&] {
        setDpi(newDpi);
        // The suggested rectangle keeps the window where the user put it, at the
        // new scale; its resize lays the panel out, applyDpi lays it out again
        // when the size stayed the same.
        if (suggested.width > 0 && suggested.height > 0) shell.move(window, suggested);
        if (canvas != qln::Handle::none) applyDpi();
    });
}

// ----- display scale -----

int32_t App::scaled(int32_t pixels) const
{
    const int64_t product = static_cast<int64_t>(pixels) * dpi;
    const int64_t half = product >= 0 ? 48 : -48;
    return static_cast<int32_t>((product + half) / 96);
}

qln::Size App::scaled(qln::Size size) const { return {scaled(size.width), scaled(size.height)}; }

void App::setDpi(int32_t newDpi) { dpi = newDpi > 0 ? newDpi : 96; }

void App::applyDpi()
{
    font = shell.guiFont(dpi);
    for (const auto& [id, handle] : controls) shell.setFont(handle, font);
    // The thumbnails at the new scale, when there are any.
    if (!thumbnails.empty()) makeThumbnails();
    const qln::Handle picker = control(controlId::demoPicker);
    shell.setItemHeight(picker, true, scaled(demoFieldHeight));
    shell.setItemHeight(picker, false, scaled(demoRowHeight));
    layout();
    // After the layout: a list's least width below the width its field still
    // had would be refused.
    shell.setListWidth(picker, scaled(demoListWidth));
    shell.invalidate(canvas);
}

void App::startPan(int32_t x, int32_t y, bool middle)
{
    panning = true;
    panWithMiddle = middle;
    dragLast = {x, y};
    shell.captureMouse(canvas);
}

void App::wheelZoom(int32_t delta, int32_t x, int32_t y)
{
    const double old = zoom;
    double z = old * std::pow(1.15, static_cast<double>(delta) / 120.0);
    if (z < 0.01)
        z = 0.01;
    else if (z > 12.0)
        z = 12.0;
    zoom = z;
    offsetX = x - z * (x - offsetX) / old;
    offsetY = y - z * (y - offsetY) / old;
    shell.invalidate(canvas);
    status({});
}
