// A scripted window system for the application tests. It records every
// control with its state and geometry, every message box, dialog and preview,
// the canvas buffer and everything drawn over it; message-box answers and
// dialog results are scripted per test, and queued results are delivered only
// when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/shell.h"

namespace qln::test {

// The buttons of a move during a left-button drag, and during a middle-button pan.
inline constexpr HeldButtons leftHeld{.left = true};
inline constexpr HeldButtons middleHeld{.middle = true};

struct FakeControl {
    Handle handle{};
    Handle parent{};
    int32_t id = 0;
    ControlKind kind = ControlKind::PushButton;
    std::string text;  // the creation text, then whatever was set or typed
    ControlStyle style;
    Rect place{0, 0, 20, 20};
    int32_t moves = 0;
    bool enabled = true;
    CheckState check = CheckState::Unchecked;
    std::vector<std::string> items;
    int32_t selection = -1;
    int32_t textLimit = 0;  // 0: no limit
    int32_t fieldHeight = 0;
    int32_t itemHeight = 0;
    int32_t listWidth = 0;  // least width of an opened drop-down list, 0: the field's
    Handle font{};
};

struct MessageBoxRecord {
    Handle owner{};
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    Answer answer = Answer::Ok;
};

struct OpenFileRecord {
    Handle owner{};
    std::vector<FileFilter> filters;
};

struct FolderRecord {
    Handle owner{};
    std::string title;
};

struct PreviewRecord {
    Handle owner{};
    std::string title;
    Image picture;
    Size size;
};

struct DrawnText {
    Rect area;  // centred text: the area; corner text: (x, y, 0, 0)
    bool centred = false;
    std::string text;
    Rgb colour;
    std::optional<Rgb> background;
    Handle font{};
};

struct DrawnPolyline {
    std::vector<Point> points;
    bool closed = false;
    Rgb colour;
    int32_t penWidth = 0;
};

// The canvas surface of one paint: the shown buffer and what came after it.
class RecordingSurface : public CanvasSurface {
public:
    void showBuffer(const uint32_t* pixels, int32_t width, int32_t height) override;
    void setFont(Handle font) override;
    void text(int32_t x, int32_t y, std::string_view text, Rgb colour,
              std::optional<Rgb> background) override;
    void centredText(Rect area, std::string_view text, Rgb colour) override;
    void polyline(const std::vector<Point>& points, bool closed, Rgb colour,
                  int32_t penWidth) override;
    void fill(Rgb colour) override;

    // Buffer pixel 0x00RRGGBB at (x, y) of the last shown buffer.
    uint32_t pixel(int32_t x, int32_t y) const;

    std::vector<uint32_t> buffer;
    Size bufferSize;
    int32_t buffersShown = 0;
    Handle font{};
    std::vector<DrawnText> texts;
    std::vector<DrawnPolyline> polylines;
    std::optional<Rgb> filled;
    std::vector<std::string> order;  // "buffer", "text", "polyline", "fill" in drawing order
};

// One drawn item of the demo picker.
class RecordingItemSurface : public ItemSurface {
public:
    void fillItem(Rect area, bool selected) override;
    void picture(int32_t x, int32_t y, const Image& image) override;
    void itemText(Rect area, std::string_view text, bool selected, bool centred) override;

    struct Fill {
        Rect area;
        bool selected = false;
    };
    struct Picture {
        int32_t x = 0;
        int32_t y = 0;
        Image image;
    };
    struct Text {
        Rect area;
        std::string text;
        bool selected = false;
        bool centred = false;
    };
    std::vector<Fill> fills;
    std::vector<Picture> pictures;
    std::vector<Text> texts;
};

class FakeShell : public Shell {
public:
    FakeShell();
    ~FakeShell() override;

    // ----- script -----
    bool initialiseSucceeds = true;
    bool windowCreationSucceeds = true;
    bool postingSucceeds = true;
    std::filesystem::path folder = "/nonexistent/quillon";  // what programFolder returns
    std::vector<std::filesystem::path> commandLine;         // what commandLineFiles returns
    Size windowClient{1184, 761};                          // client size of the main window
    int32_t dpi = 96;                                      // what windowDpi and displayDpi return
    std::deque<Answer> answers;       // message-box answers, first first
    std::optional<Answer> otherwise;  // answer when none is scripted (else: Ok, or a test failure for Yes/No)
    std::deque<std::optional<std::filesystem::path>> openFileResults;  // empty: cancelled
    std::deque<std::optional<std::filesystem::path>> folderResults;    // empty: cancelled
    std::function<void(App&)> loop;   // runs inside runLoop, then the loop ends
    // Runs while a message box, a dialog or the preview is open ("messageBox",
    // "openFile", "pickFolder", "modalPreview"), as a toolkit's modal loop goes
    // on dispatching events meanwhile; its record is already made.
    std::function<void(const std::string& dialog)> whileOpen;
    // The next call of the operation with this name ("setText", "move",
    // "invalidate", "createControl", ...) throws std::bad_alloc.
    std::string failNext;

    // ----- records -----
    App* app = nullptr;
    std::vector<std::string> calls;  // process operations in order
    std::string title;
    Size windowSize;
    Handle mainWindow{};
    Handle canvasWindow{};
    std::optional<Rect> windowPlace;  // the main window's outer rectangle once moved
    Rect canvasPlace{0, 0, 10, 10};
    int32_t canvasMoves = 0;
    std::vector<FakeControl> controls;  // creation order
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<OpenFileRecord> openFileCalls;
    std::vector<FolderRecord> folderCalls;
    std::vector<PreviewRecord> previews;
    std::map<Handle, int32_t> invalidations;
    Handle captured{};
    int32_t captures = 0;
    int32_t releases = 0;
    Handle focused{};
    bool shown = false;
    bool acceptsFiles = false;
    bool destroyed = false;
    std::optional<int32_t> quitCode;
    std::vector<Key> passedKeys;  // keys left to the focused window

    // ----- driving the application like a user -----
    // Creates an App on this shell and its main window as start-up does.
    std::unique_ptr<App> start();
    FakeControl& control(int32_t id);
    const FakeControl& control(int32_t id) const;
    FakeControl* find(Handle handle);
    // A click: an automatic check box toggles first; then its command (code 0).
    void press(int32_t id);
    // Picks an item of a list as the user does: selection, then command code 1.
    void choose(int32_t id, int32_t index);
    // Replaces a field's text as typed: non-digits refused by digit fields, limit applied.
    std::string type(int32_t id, const std::string& typed);
    // A key-down through the application's key translation.
    bool pressKey(Key key, Modifiers modifiers = {});
    // Resizes the main window's client area and delivers the size event.
    void resize(Size client);
    // Paints the canvas at its current size.
    RecordingSurface paintCanvas();
    int32_t canvasInvalidations() const;
    // Hands every queued result to the application; the number delivered.
    size_t deliverResults();
    size_t queuedResults();
    // The texts of every message box so far.
    std::vector<std::string> messageTexts() const;

    // ----- Shell -----
    bool initialise() override;
    void uninitialise() override;
    std::filesystem::path programFolder() override;
    std::vector<std::filesystem::path> commandLineFiles() override;
    Handle instance() override;
    Handle createMainWindow(App& target, const std::string& title, Size size) override;
    void show(Handle window) override;
    void runLoop() override;
    void quit(int32_t code) override;
    void destroyWindow(Handle window) override;
    void acceptFiles(Handle window) override;
    Handle createCanvas(Handle window) override;
    Handle createControl(Handle parent, const ControlSpec& request) override;
    Handle guiFont(int32_t dpi) override;
    int32_t windowDpi(Handle window) override;
    int32_t displayDpi() override;
    void setFont(Handle control, Handle font) override;
    void move(Handle control, Rect place) override;
    Size clientSize(Handle window) override;
    void setText(Handle control, const std::string& text) override;
    std::string text(Handle control) override;
    void limitText(Handle control, int32_t characters) override;
    void setCheck(Handle control, CheckState state) override;
    CheckState check(Handle control) override;
    void enable(Handle control, bool enabled) override;
    bool isEnabled(Handle control) override;
    void addItem(Handle list, const std::string& text) override;
    void clearItems(Handle list) override;
    void setSelection(Handle list, int32_t index) override;
    int32_t selection(Handle list) override;
    void setItemHeight(Handle list, bool field, int32_t height) override;
    void setListWidth(Handle list, int32_t width) override;
    void invalidate(Handle window) override;
    void captureMouse(Handle window) override;
    void releaseMouse() override;
    void setFocus(Handle window) override;
    Handle focus() override;
    Answer messageBox(Handle owner, const std::string& text, const std::string& caption, Icon icon,
                      Buttons buttons) override;
    std::optional<std::filesystem::path> openFile(Handle owner,
                                                  const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> pickFolder(Handle owner, const std::string& title) override;
    void modalPreview(Handle owner, const std::string& title, const Image& picture,
                      Size size) override;
    bool postResult(std::unique_ptr<Result> result) override;
    std::vector<std::unique_ptr<Result>> removeQueuedResults() override;

    static constexpr Handle guiFontHandle{0xF0F0F0};
    // The GUI font guiFont gives for dpi: guiFontHandle at 96.
    static Handle fontFor(int32_t dpi);

private:
    Handle newHandle();
    void mayFail(const char* operation);

    std::uintptr_t lastHandle = 0;
    std::mutex queueLock;
    std::vector<std::unique_ptr<Result>> queue;
};

// A started application on a scripted shell: main window client 1184 x 761,
// canvas 874 x 651, no demo set, no photo.
class AppTest : public ::testing::Test {
protected:
    FakeShell shell;
    std::unique_ptr<App> app = shell.start();

    // Puts a photo on the canvas at this view, without fitting or refreshing.
    void show(Image photo, double zoom = 1.0, double offsetX = 0.0, double offsetY = 0.0)
    {
        app->image = std::move(photo);
        app->zoom = zoom;
        app->offsetX = offsetX;
        app->offsetY = offsetY;
    }
};

}  // namespace qln::test
