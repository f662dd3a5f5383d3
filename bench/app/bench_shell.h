// A window system that does nothing but answer the canvas size and the check
// boxes, so that a benchmark measures the application's own work.
#pragma once

#include <map>

#include "app/app.h"
#include "app/shell.h"

namespace bench {

// Stands in for a desktop without opening any window. Handles are plain numbers from next(), and
// the two maps use them as keys, so texts and ticks written through the shell can be read back.
// Other settings are dropped, and their queries give fixed answers.
class QuietShell : public qln::Shell {
public:
    // Public, so a benchmark can choose another canvas size; clientSize reads it afresh at each
    // call.
    qln::Size canvasSize{874, 651};
    std::map<qln::Handle, qln::CheckState> checks;
    std::map<qln::Handle, std::string> texts;

    bool initialise() override { return true; }
    void uninitialise() override {}
    // The application looks up models/ and demo/ under this folder, so the path is one that is not
    // expected to exist.
    std::filesystem::path programFolder() override { return "/nonexistent/quillon"; }
    std::vector<std::filesystem::path> commandLineFiles() override { return {}; }
    qln::Handle instance() override { return {}; }
    qln::Handle createMainWindow(App& target, const std::string&, qln::Size) override
    {
        // The handle is taken before onCreate runs, so any control created during that call gets a
        // different number. As the Shell contract asks, onCreate finishes before the handle is
        // returned.
        const qln::Handle window = next();
        target.onCreate(window);
        return window;
    }
    void show(qln::Handle) override {}
    void runLoop() override {}
    void quit(int32_t) override {}
    void destroyWindow(qln::Handle) override {}
    void acceptFiles(qln::Handle) override {}
    // Remembers the handle, because clientSize must tell the canvas from every other window.
    qln::Handle createCanvas(qln::Handle) override { return canvas = next(); }
    qln::Handle createControl(qln::Handle, const qln::ControlSpec& request) override
    {
        const qln::Handle control = next();
        // The initial text is stored at once, so text() returns it even if setText is never
        // called.
        texts[control] = request.text;
        return control;
    }
    // One font serves every dpi. Its value 1 lies below the first number next() hands out, so it
    // cannot be mistaken for a window or control.
    qln::Handle guiFont(int32_t) override { return qln::Handle{1}; }
    int32_t windowDpi(qln::Handle) override { return 96; }
    int32_t displayDpi() override { return 96; }
    void setFont(qln::Handle, qln::Handle) override {}
    void move(qln::Handle, qln::Rect) override {}
    qln::Size clientSize(qln::Handle window) override { return window == canvas ? canvasSize : qln::Size{1184, 761}; }
    void setText(qln::Handle control, const std::string& text) override { texts[control] = text; }
    std::string text(qln::Handle control) override
    {
        // Uses find rather than the index operator, so that reading an unknown control adds no
        // entry to the map.
        const auto found = texts.find(control);
        return found == texts.end() ? std::string() : found->second;
    }
    void limitText(qln::Handle, int32_t) override {}
    void setCheck(qln::Handle control, qln::CheckState state) override { checks[control] = state; }
    qln::CheckState check(qln::Handle control) override
    {
        const auto found = checks.find(control);
        // A box that was never set counts as unticked; a benchmark ticks one through setCheck or
        // by writing to checks.
        return found == checks.end() ? qln::CheckState::Unchecked : found->second;
    }
    void enable(qln::Handle, bool) override {}
    bool isEnabled(qln::Handle) override { return true; }
    void addItem(qln::Handle, const std::string&) override {}
    void clearItems(qln::Handle) override {}
    void setSelection(qln::Handle, int32_t) override {}
    int32_t selection(qln::Handle) override { return -1; }
    void setItemHeight(qln::Handle, bool, int32_t) override {}
    void setListWidth(qln::Handle, int32_t) override {}
    void invalidate(qln::Handle) override {}
    void captureMouse(qln::Handle) override {}
    void releaseMouse() override {}
    void setFocus(qln::Handle) override {}
    qln::Handle focus() override { return {}; }
    qln::Answer messageBox(qln::Handle, const std::string&, const std::string&, qln::Icon, qln::Buttons) override
    {
        // Returns at once instead of waiting for a user. No declines a question: App::autoRun, for
        // example, then leaves the existing objects alone and starts no worker.
        return qln::Answer::No;
    }
    std::optional<std::filesystem::path> openFile(qln::Handle, const std::vector<qln::FileFilter>&) override
    {
        // Empty is the answer for a cancelled dialog, so no file is ever chosen here.
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pickFolder(qln::Handle, const std::string&) override { return std::nullopt; }
    void modalPreview(qln::Handle, const std::string&, const qln::Image&, qln::Size) override {}
    // Refuses the result, which is freed with the parameter. Nothing reaches the application
    // through a queue, and removeQueuedResults therefore has nothing to return.
    bool postResult(std::unique_ptr<Result>) override { return false; }
    std::vector<std::unique_ptr<Result>> removeQueuedResults() override { return {}; }

private:
    // Increments before use, so the first handle is 101 and none is ever handed out twice or
    // equals Handle::none.
    qln::Handle next() { return static_cast<qln::Handle>(++last); }
    qln::Handle canvas{};
    std::uintptr_t last = 100;
};

// A surface that keeps nothing: the buffer copy to a window is the toolkit's.
class QuietSurface : public qln::CanvasSurface {
public:
    uint32_t firstPixel = 0;
    // Reads one pixel, so the buffer must hold at least one. The value stays in a public field
    // where a benchmark can look at what was composed.
    void showBuffer(const uint32_t* pixels, int32_t, int32_t) override { firstPixel = pixels[0]; }
    void setFont(qln::Handle) override {}
    void text(int32_t, int32_t, std::string_view, qln::Rgb, std::optional<qln::Rgb>) override {}
    void centredText(qln::Rect, std::string_view, qln::Rgb) override {}
    void polyline(const std::vector<qln::Point>&, bool, qln::Rgb, int32_t) override {}
    void fill(qln::Rgb) override {}
};

}  // namespace bench
