/*
 * Stands in for the window system, so that a real App runs while a test plays the user and then
 * inspects what was recorded. FakeShell works in both directions: press, choose, pressKey and
 * resize call into the App, and the App calls back through the Shell methods, which keep their
 * effects in plain fields. start has to come first, because it sets the app pointer that those
 * driving methods use unchecked. Dialogs return at once with answers queued beforehand. Posted
 * results wait in a locked queue until the test delivers them.
 */
#include "fake_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace qln::test {

// ----- RecordingSurface -----

void RecordingSurface::showBuffer(const uint32_t* pixels, int32_t width, int32_t height)
{
    // Copied because the pointer belongs to the caller. The cast comes before the multiplication
    // so that the size is computed in size_t and not in 32 bits.
    buffer.assign(pixels, pixels + static_cast<size_t>(width) * height);
    bufferSize = {width, height};
    ++buffersShown;
    // order logs the kinds of drawing calls in one sequence, so a test can check, for example,
    // that text came after the picture.
    order.push_back("buffer");
}

// The font is remembered here and stored with the texts drawn afterwards, as a selected font
// applies until the next selection.
void RecordingSurface::setFont(Handle selected) { font = selected; }

void RecordingSurface::text(int32_t x, int32_t y, std::string_view text, Rgb colour,
                            std::optional<Rgb> background)
{
    texts.push_back({{x, y, 0, 0}, false, std::string(text), colour, background, font});
    order.push_back("text");
}

void RecordingSurface::centredText(Rect area, std::string_view text, Rgb colour)
{
    texts.push_back({area, true, std::string(text), colour, std::nullopt, font});
    order.push_back("text");
}

void RecordingSurface::polyline(const std::vector<Point>& points, bool closed, Rgb colour,
                                int32_t penWidth)
{
    polylines.push_back({points, closed, colour, penWidth});
    order.push_back("polyline");
}

void RecordingSurface::fill(Rgb colour)
{
    filled = colour;
    order.push_back("fill");
}

uint32_t RecordingSurface::pixel(int32_t x, int32_t y) const
{
    // Throws instead of returning a colour, so a wrong coordinate fails the test. In a buffer 100
    // wide, pixel (3, 2) is index 2 * 100 + 3 = 203.
    if (x < 0 || y < 0 || x >= bufferSize.width || y >= bufferSize.height)
        throw std::out_of_range("pixel outside the shown buffer");
    return buffer[static_cast<size_t>(y) * bufferSize.width + x];
}

// ----- RecordingItemSurface -----

void RecordingItemSurface::fillItem(Rect area, bool selected) { fills.push_back({area, selected}); }

void RecordingItemSurface::picture(int32_t x, int32_t y, const Image& image)
{
    pictures.push_back({x, y, image});
}

void RecordingItemSurface::itemText(Rect area, std::string_view text, bool selected, bool centred)
{
    texts.push_back({area, std::string(text), selected, centred});
}

// ----- FakeShell: driving -----

FakeShell::FakeShell() = default;
FakeShell::~FakeShell() = default;

std::unique_ptr<App> FakeShell::start()
{
    auto created = std::make_unique<App>(*this);
    created->baseDir = programFolder();
    // The DPI must be set before the window is created: scaled depends on it, and createMainWindow
    // runs onCreate and onSize at once. The caller owns the App; the shell keeps a plain pointer
    // to it.
    created->setDpi(displayDpi());
    createMainWindow(*created, App::windowTitle, created->scaled(App::windowSize));
    return created;
}

FakeControl& FakeShell::control(int32_t id)
{
    for (auto& c : controls)
        if (c.id == id) return c;
    // An unknown id is a mistake in the test, so it throws rather than returning something empty.
    throw std::out_of_range("no control " + std::to_string(id));
}

const FakeControl& FakeShell::control(int32_t id) const
{
    for (const auto& c : controls)
        if (c.id == id) return c;
    throw std::out_of_range("no control " + std::to_string(id));
}

FakeControl* FakeShell::find(Handle handle)
{
    // Guards against a control whose handle was never set. The Shell methods below ignore a null
    // result, so calls on unknown handles do nothing.
    if (handle == Handle::none) return nullptr;
    for (auto& c : controls)
        if (c.handle == handle) return &c;
    return nullptr;
}

void FakeShell::press(int32_t id)
{
    FakeControl& c = control(id);
    // The box changes state before the command goes out, so the App reads the new state in
    // onCommand. A state other than Checked becomes Checked.
    if (c.kind == ControlKind::CheckBox)
        c.check = c.check == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
    app->onCommand(id, 0);
}

void FakeShell::choose(int32_t id, int32_t index)
{
    FakeControl& c = control(id);
    // An index outside the list clears the selection, and the command is sent even then.
    c.selection = index >= 0 && index < static_cast<int32_t>(c.items.size()) ? index : -1;
    app->onCommand(id, 1);
}

// Replaces the whole text and sends no command. Characters refused by a digits-only field are
// skipped and a limit of 0 means none: with digits only and limit 2, "1a20" becomes "12".
std::string FakeShell::type(int32_t id, const std::string& typed)
{
    FakeControl& c = control(id);
    std::string accepted;
    for (const char ch : typed) {
        if (c.style.digitsOnly && (ch < '0' || ch > '9')) continue;
        if (c.textLimit > 0 && static_cast<int32_t>(accepted.size()) >= c.textLimit) break;
        accepted.push_back(ch);
    }
    c.text = accepted;
    return accepted;
}

bool FakeShell::pressKey(Key key, Modifiers modifiers)
{
    const bool translated = app->onKeyDown(key, modifiers);
    // Keys the App does not use are kept, so a test can see what would have gone on to the focused
    // control.
    if (!translated) passedKeys.push_back(key);
    return translated;
}

void FakeShell::resize(Size client)
{
    // Stored first, because clientSize has to report the new size once onSize runs.
    windowClient = client;
    app->onSize();
}

RecordingSurface FakeShell::paintCanvas()
{
    RecordingSurface surface;
    app->onPaint(surface);
    return surface;
}

int32_t FakeShell::canvasInvalidations() const
{
    // find rather than the index operator, which would insert an entry and is not available in a
    // const method.
    const auto found = invalidations.find(canvasWindow);
    return found == invalidations.end() ? 0 : found->second;
}

size_t FakeShell::deliverResults()
{
    std::vector<std::unique_ptr<Result>> taken;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        // The queue is emptied under the lock but delivered after it is released. onResult may
        // post again, and locking the same std::mutex twice on one thread would be an error.
        // Results posted meanwhile wait for the next call.
        taken.swap(queue);
    }
    for (auto& result : taken) app->onResult(std::move(result));
    return taken.size();
}

size_t FakeShell::queuedResults()
{
    std::lock_guard<std::mutex> guard(queueLock);
    return queue.size();
}

std::vector<std::string> FakeShell::messageTexts() const
{
    std::vector<std::string> texts;
    for (const auto& box : messageBoxes) texts.push_back(box.text);
    return texts;
}

// ----- FakeShell: Shell -----

Handle FakeShell::newHandle() { return static_cast<Handle>(++lastHandle); }

void FakeShell::mayFail(const char* operation)
{
    if (!failNext.empty() && failNext == operation) {
        // Cleared before the throw, so one scripted failure hits one call and a retry gets
        // through.
        failNext.clear();
        throw std::bad_alloc();
    }
}

bool FakeShell::initialise()
{
    calls.push_back("initialise");
    return initialiseSucceeds;
}

void FakeShell::uninitialise() { calls.push_back("uninitialise"); }

std::filesystem::path FakeShell::programFolder()
{
    calls.push_back("programFolder");
    return folder;
}

Handle FakeShell::instance() { return Handle{0x400000}; }

Handle FakeShell::createMainWindow(App& target, const std::string& text, Size size)
{
    calls.push_back("createMainWindow");
    title = text;
    windowSize = size;
    // A failed creation leaves app unset and makes no callbacks, while the title and size asked
    // for stay recorded.
    if (!windowCreationSucceeds) return Handle::none;
    // app and mainWindow have to be set before onCreate, since the App calls back into this shell
    // while it builds its controls.
    app = &target;
    mainWindow = newHandle();
    target.onCreate(mainWindow);
    target.onSize();
    return mainWindow;
}

std::vector<std::filesystem::path> FakeShell::commandLineFiles()
{
    calls.push_back("commandLineFiles");
    return commandLine;
}

void FakeShell::show(Handle window)
{
    calls.push_back("show");
    shown = window == mainWindow && window != Handle::none;
}

void FakeShell::runLoop()
{
    calls.push_back("runLoop");
    // The test supplies the body of the message loop. Without one the loop ends at once.
    if (loop && app) loop(*app);
}

void FakeShell::quit(int32_t code)
{
    calls.push_back("quit");
    quitCode = code;
}

void FakeShell::destroyWindow(Handle window)
{
    mayFail("destroyWindow");
    if (window == Handle::none || window != mainWindow || destroyed) return;
    calls.push_back("destroyWindow");
    // Set before onDestroy so that a nested call returns early and the App is told once.
    destroyed = true;
    if (app) app->onDestroy();
}

void FakeShell::acceptFiles(Handle window) { acceptsFiles = window == mainWindow; }

Handle FakeShell::createCanvas(Handle window)
{
    mayFail("createCanvas");
    if (window == Handle::none) return Handle::none;
    canvasWindow = newHandle();
    canvasPlace = {0, 0, 10, 10};
    return canvasWindow;
}

Handle FakeShell::createControl(Handle parent, const ControlSpec& request)
{
    mayFail("createControl");
    if (parent == Handle::none) return Handle::none;
    FakeControl c;
    c.handle = newHandle();
    c.parent = parent;
    c.id = request.id;
    c.kind = request.kind;
    c.text = request.text;
    c.style = request.style;
    controls.push_back(c);
    return c.handle;
}

Handle FakeShell::fontFor(int32_t dpi)
{
    // Handles differ by DPI, so a test can tell which font was chosen: 144 gives 0xF00000 + 0x90 =
    // 0xF00090.
    return dpi == 96 ? guiFontHandle : static_cast<Handle>(0xF00000 + static_cast<std::uintptr_t>(dpi));
}

Handle FakeShell::guiFont(int32_t fontDpi) { return fontFor(fontDpi); }

int32_t FakeShell::windowDpi(Handle window) { return window == Handle::none ? 0 : dpi; }

int32_t FakeShell::displayDpi() { return dpi; }

void FakeShell::setFont(Handle handle, Handle font)
{
    if (FakeControl* c = find(handle)) c->font = font;
}

void FakeShell::move(Handle handle, Rect place)
{
    mayFail("move");
    // The check against none matters before the canvas exists, when canvasWindow would otherwise
    // match an empty handle.
    if (handle == canvasWindow && handle != Handle::none) {
        canvasPlace = place;
        ++canvasMoves;
    } else if (handle == mainWindow && handle != Handle::none) {
        // The scripted main window has no frame: its client is the whole
        // rectangle, and a new size is delivered as a resize is.
        windowPlace = place;
        // Compared before windowClient is overwritten. A move that keeps the size must not reach
        // onSize.
        const bool resized = place.width != windowClient.width || place.height != windowClient.height;
        windowClient = {place.width, place.height};
        if (resized && app) app->onSize();
    } else if (FakeControl* c = find(handle)) {
        c->place = place;
        ++c->moves;
    }
}

Size FakeShell::clientSize(Handle window)
{
    if (window == Handle::none) return {};
    if (window == mainWindow) return windowClient;
    if (window == canvasWindow) return {canvasPlace.width, canvasPlace.height};
    if (FakeControl* c = find(window)) return {c->place.width, c->place.height};
    return {};
}

void FakeShell::setText(Handle handle, const std::string& text)
{
    mayFail("setText");
    if (FakeControl* c = find(handle)) c->text = text;
}

std::string FakeShell::text(Handle handle)
{
    mayFail("text");
    if (FakeControl* c = find(handle)) return c->text;
    return {};
}

void FakeShell::limitText(Handle handle, int32_t characters)
{
    if (FakeControl* c = find(handle)) c->textLimit = characters;
}

void FakeShell::setCheck(Handle handle, CheckState state)
{
    if (FakeControl* c = find(handle)) c->check = state;
}

CheckState FakeShell::check(Handle handle)
{
    if (FakeControl* c = find(handle)) return c->check;
    return CheckState::Unchecked;
}

void FakeShell::enable(Handle handle, bool enabled)
{
    if (FakeControl* c = find(handle)) c->enabled = enabled;
}

bool FakeShell::isEnabled(Handle handle)
{
    if (FakeControl* c = find(handle)) return c->enabled;
    return false;
}

void FakeShell::addItem(Handle list, const std::string& text)
{
    mayFail("addItem");
    if (FakeControl* c = find(list)) c->items.push_back(text);
}

void FakeShell::clearItems(Handle list)
{
    if (FakeControl* c = find(list)) {
        c->items.clear();
        // The old index would point at an item that is gone.
        c->selection = -1;
    }
}

// Applies the same range rule as choose but sends no command, so a selection made by the App does
// not come back to it as a user action.
void FakeShell::setSelection(Handle list, int32_t index)
{
    if (FakeControl* c = find(list))
        c->selection = index >= 0 && index < static_cast<int32_t>(c->items.size()) ? index : -1;
}

int32_t FakeShell::selection(Handle list)
{
    if (FakeControl* c = find(list)) return c->selection;
    return -1;
}

void FakeShell::setItemHeight(Handle list, bool field, int32_t height)
{
    // Picks the member to assign: the closed field's height when field is true, else that of the
    // list items.
    if (FakeControl* c = find(list)) (field ? c->fieldHeight : c->itemHeight) = height;
}

void FakeShell::setListWidth(Handle list, int32_t width)
{
    if (FakeControl* c = find(list)) c->listWidth = width;
}

void FakeShell::invalidate(Handle window)
{
    mayFail("invalidate");
    if (window != Handle::none) ++invalidations[window];
}

void FakeShell::captureMouse(Handle window)
{
    if (window == Handle::none) return;
    captured = window;
    ++captures;
}

void FakeShell::releaseMouse()
{
    captured = Handle::none;
    // Counted even when nothing was captured, so tests can compare captures with releases.
    ++releases;
}

void FakeShell::setFocus(Handle window) { focused = window; }

Handle FakeShell::focus() { return focused; }

Answer FakeShell::messageBox(Handle owner, const std::string& text, const std::string& caption,
                             Icon icon, Buttons buttons)
{
    mayFail("messageBox");
    // The answer comes from the queue first, then from otherwise. A yes/no question with neither
    // fails the test and is answered No; other boxes get Ok.
    Answer answer = Answer::Ok;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    } else if (otherwise) {
        answer = *otherwise;
    } else if (buttons == Buttons::YesNo) {
        ADD_FAILURE() << "unscripted question: " << text;
        answer = Answer::No;
    }
    messageBoxes.push_back({owner, text, caption, icon, buttons, answer});
    // Runs after the box is recorded, so the hook can see it and act as though the dialog were
    // still open.
    if (whileOpen) whileOpen("messageBox");
    return answer;
}

std::optional<std::filesystem::path> FakeShell::openFile(Handle owner,
                                                         const std::vector<FileFilter>& filters)
{
    openFileCalls.push_back({owner, filters});
    // The hook runs before the queue is looked at, so it can still script the result.
    if (whileOpen) whileOpen("openFile");
    if (openFileResults.empty()) return std::nullopt;
    auto result = openFileResults.front();
    openFileResults.pop_front();
    return result;
}

std::optional<std::filesystem::path> FakeShell::pickFolder(Handle owner, const std::string& text)
{
    folderCalls.push_back({owner, text});
    if (whileOpen) whileOpen("pickFolder");
    // An empty queue means the user cancelled.
    if (folderResults.empty()) return std::nullopt;
    auto result = folderResults.front();
    folderResults.pop_front();
    return result;
}

void FakeShell::modalPreview(Handle owner, const std::string& text, const Image& picture, Size size)
{
    previews.push_back({owner, text, picture, size});
    if (whileOpen) whileOpen("modalPreview");
}

bool FakeShell::postResult(std::unique_ptr<Result> result)
{
    // On failure the result is destroyed with the parameter, so the caller does not get it back.
    if (!postingSucceeds) return false;
    std::lock_guard<std::mutex> guard(queueLock);
    queue.push_back(std::move(result));
    return true;
}

// Hands the waiting results to the caller without passing them to the App. Swapping under the lock
// leaves the queue empty and ready for new posts.
std::vector<std::unique_ptr<Result>> FakeShell::removeQueuedResults()
{
    std::lock_guard<std::mutex> guard(queueLock);
    std::vector<std::unique_ptr<Result>> taken;
    taken.swap(queue);
    return taken;
}

}  // namespace qln::test
