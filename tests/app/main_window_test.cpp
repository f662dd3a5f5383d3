/*
 * Runs a whole App against a scripted shell instead of a real window system and checks start-up,
 * exit codes, shortcuts, wheel zoom, canvas buttons, failing handlers and closing. The start-up
 * tests let runApplication build the App, with shell.loop standing in for the message loop; the
 * others mostly call FakeShell::start and then the App's event handlers directly. Results are read
 * from the App's own fields and from the shell's records of boxes, capture, control texts and
 * process calls. Scripted values such as failNext, answers or commandLine must be set before the
 * call that consumes them. The shell is declared before its App, so that it outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using qln::Answer;
using qln::Handle;
using qln::Key;
using qln::Modifiers;
using qln::test::AppTest;
using qln::test::FakeShell;

// ----- start-up and exit codes -----

TEST(StartUp, ExitCodesAndOrder)
{
    {
        FakeShell shell;
        shell.initialiseSucceeds = false;
        EXPECT_EQ(runApplication(shell), 1);
        // A failed initialise must not be paired with uninitialise, so the list stops after the
        // first call.
        EXPECT_EQ(shell.calls, (std::vector<std::string>{"initialise"}));
    }
    {
        FakeShell shell;
        shell.windowCreationSucceeds = false;
        EXPECT_EQ(runApplication(shell), 2);
        // Once initialise has succeeded, uninitialise has to follow on the failure path too; show
        // and runLoop must not appear.
        EXPECT_EQ(shell.calls,
                  (std::vector<std::string>{"initialise", "programFolder", "createMainWindow", "uninitialise"}));
        EXPECT_FALSE(shell.shown);
    }
    {
        FakeShell shell;
        shell.folder = "/opt/quillon";
        // Proves that the loop body ran; without it the expectations inside the lambda could be
        // skipped and the test would still pass.
        bool checked = false;
        shell.loop = [&](App& app) {
            checked = true;
            EXPECT_EQ(app.baseDir, std::filesystem::path("/opt/quillon"));
            EXPECT_EQ(app.window, shell.mainWindow);
            EXPECT_NE(app.canvas, Handle::none);
            EXPECT_EQ(app.instance, shell.instance());
            // The exact number of controls that start-up creates; adding or removing one in the
            // application means changing this figure.
            EXPECT_EQ(app.controls.size(), 38u);
            EXPECT_TRUE(shell.acceptsFiles);
            EXPECT_TRUE(shell.shown);
            // The user closes the window: the loop is asked to end with 0.
            app.onClose();
            // The code is already set when onClose returns, because the window is destroyed and
            // quit is called within it, as the call list below shows.
            EXPECT_EQ(shell.quitCode, 0);
        };
        EXPECT_EQ(runApplication(shell), 0);
        EXPECT_TRUE(checked);
        EXPECT_EQ(shell.title, "Quillon 0.4.2-preview - экспериментальная сборка");
        EXPECT_EQ(shell.windowSize.width, 1200);
        EXPECT_EQ(shell.windowSize.height, 820);
        // The order matters as much as the calls: the command line is read after the window is
        // shown, so a box about a bad file already has its owner, and before the loop starts.
        EXPECT_EQ(shell.calls,
                  (std::vector<std::string>{"initialise", "programFolder", "createMainWindow", "show",
                                            "commandLineFiles", "runLoop", "destroyWindow", "quit", "uninitialise"}));
    }
}

// A photo named on the command line opens as a dropped one does, with the
// same message for a file that is no photo; only the first is opened.
TEST(StartUp, PhotoNamedOnTheCommandLineOpens)
{
    fixtures::TempDir dir;
    // The Cyrillic letters and the space check that such a path gets through to the decoder. The
    // two photos differ in width, 64 against 32, so the width alone tells which of them was
    // opened.
    qln::writeImage(dir / "первый снимок.png", fixtures::photo(64, 48), false, 95);
    qln::writeImage(dir / "second.png", fixtures::photo(32, 24), false, 95);
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        std::vector<std::filesystem::path> files;
        int32_t width;  // of the photo open in the loop, 0 for none
        size_t boxes;
    };
    // With two files named, 64 proves the first was taken. A folder and a missing file take the
    // same path: no photo, one box, and the application still runs and exits with 0.
    const std::vector<Case> cases{
        {{}, 0, 0},
        {{dir / "первый снимок.png", dir / "second.png"}, 64, 0},
        {{dir / "folder"}, 0, 1},
        {{dir / "missing.jpg"}, 0, 1},
    };
    for (const Case& c : cases) {
        FakeShell shell;
        shell.commandLine = c.files;
        // No case expects -1, so a loop that never ran fails the comparison below instead of
        // passing as "no photo".
        int32_t width = -1;
        shell.loop = [&](App& app) {
            width = app.image.width;
            EXPECT_EQ(app.hasPhoto(), c.width > 0);
        };
        EXPECT_EQ(runApplication(shell), 0);
        EXPECT_EQ(width, c.width);
        ASSERT_EQ(shell.messageBoxes.size(), c.boxes);
        if (c.boxes > 0) {
            EXPECT_EQ(shell.messageBoxes[0].text,
                      "Не удалось открыть снимок. Допустимы JPG/PNG до 24 Мп (x86) или 48 Мп (x64). "
                      "Проверьте файл и память.");
            EXPECT_EQ(shell.messageBoxes[0].owner, shell.mainWindow);
        }
    }
}

TEST(AppObject, DefaultsBeforeTheWindowExists)
{
    FakeShell shell;
    // Constructed directly, because start() would already have created the window and the
    // controls.
    const App fresh(shell);
    EXPECT_EQ(fresh.window, Handle::none);
    EXPECT_EQ(fresh.canvas, Handle::none);
    EXPECT_TRUE(fresh.controls.empty());
    EXPECT_EQ(fresh.image.width, 0);
    // An index into the objects, so "none" has to be -1 and not 0, which is the first object.
    // Object ids are separate from it and begin at 1.
    EXPECT_EQ(fresh.selected, -1);
    EXPECT_EQ(fresh.nextId, 1);
    EXPECT_EQ(fresh.demoIndex, -1);
    EXPECT_EQ(fresh.generation, 0);
    EXPECT_FALSE(fresh.dirty || fresh.busy || fresh.dragging || fresh.panning || fresh.showReference ||
                 fresh.roiTried || fresh.replaceSelected || fresh.cancel.load());
    EXPECT_EQ(fresh.tool, Tool::Select);
    EXPECT_EQ(fresh.zoom, 1.0);
    EXPECT_EQ(fresh.offsetX, 0.0);
    EXPECT_EQ(fresh.offsetY, 0.0);
    EXPECT_FALSE(fresh.worker.joinable());
    EXPECT_EQ(fresh.roiModel, nullptr);
}

TEST(AppObject, DestroyingItWithARunStillGoingWaitsForTheRun)
{
    // Ending the loop by another road than the close sequence must not take
    // the process down with a joinable thread, nor leave the run going on
    // without its App: when the destructor returns, the run has ended.
    FakeShell shell;
    // Declared outside the inner scope, since the thread writes to it until the App's destructor
    // has joined it.
    std::atomic<bool> ended{false};
    {
        const auto app = shell.start();
        app->worker = std::thread([&ended] {
            // Long enough for the scope to end while the thread still runs. A destructor that did
            // not wait would leave the flag false at the check below, or end the process over a
            // joinable thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ended = true;
        });
    }
    EXPECT_TRUE(ended);
}

// ----- main window messages -----

TEST_F(AppTest, MainWindowQueries)
{
    EXPECT_EQ(app->onMinimumSize().width, 1024);
    EXPECT_EQ(app->onMinimumSize().height, 680);
    EXPECT_EQ(app->onMeasureItem(controlId::demoPicker), 66);
    // No value means that the application sets no item height for this control; likewise
    // onDrawItem returns false and draws nothing for a control that is not its to draw.
    EXPECT_EQ(app->onMeasureItem(controlId::objectList), std::nullopt);
    qln::test::RecordingItemSurface surface;
    EXPECT_FALSE(app->onDrawItem(controlId::format, {0, false, false, {0, 0, 100, 66}, &surface}));
    EXPECT_TRUE(surface.fills.empty());
}

TEST_F(AppTest, OnlyTheFirstDroppedFileIsOpened)
{
    // Unreadable files: each attempt to open one ends in one error box.
    app->onDropFiles({"/nonexistent/a.jpg", "/nonexistent/b.jpg", "/nonexistent/c.jpg"});
    // Three attempts would have left three boxes. The empty drop further down must be accepted
    // without reaching for a first file, so the count stays at one.
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Error);
    app->onDropFiles({});
    EXPECT_EQ(shell.messageBoxes.size(), 1u);
}

TEST_F(AppTest, DestructionEndsTheLoop)
{
    EXPECT_FALSE(shell.quitCode);
    // Called without onClose before it: the quit depends on the destruction itself, whatever led
    // to it.
    app->onDestroy();
    EXPECT_EQ(shell.quitCode, 0);
}

// ----- keyboard shortcuts -----

// Puts the application in a state where every shortcut command leaves its own
// trace: two objects (the first selected and reviewed), an undo snapshot of
// three objects and a redo snapshot of four.
void prepareForShortcuts(App& app)
{
    app.image = fixtures::photo(40, 30);
    for (int i = 0; i < 2; ++i) {
        app.teeth.push_back(fixtures::block({i * 10, 0, 5, 5}, i + 1));
        app.teeth.back().reviewed = true;
    }
    app.selected = 0;
    // The sizes are chosen to be told apart: 2 objects now, 3 after undo, 4 after redo, 1 after a
    // deletion. traceOf depends on these numbers, so change both together.
    app.undo.push_back(std::vector<qln::Tooth>(3, fixtures::block({0, 0, 2, 2}, 9)));
    app.redo.push_back(std::vector<qln::Tooth>(4, fixtures::block({0, 0, 2, 2}, 8)));
}

// Which command the application carried out, told by its trace.
std::string traceOf(const FakeShell& shell, const App& app, int generationBefore)
{
    // The two dialogs are looked for first because, cancelled for want of a scripted result, they
    // leave the object count at 2. The generation comes before the counts, so an undo or a
    // deletion that also raised it would show up as "cancel" and fail its case.
    if (!shell.openFileCalls.empty()) return "open";
    if (!shell.folderCalls.empty()) return "export";
    if (app.generation != generationBefore) return "cancel";
    if (app.teeth.size() == 3) return "undo";
    if (app.teeth.size() == 4) return "redo";
    if (app.teeth.size() == 1) return "delete";
    return "none";
}

TEST(Shortcuts, KeyTranslation)
{
    enum class Focus { Nothing, Canvas, Control };
    struct Case {
        const char* name;
        Key key;
        Modifiers modifiers;
        Focus focus;
        // Read only when the focus is Control; the other rows put 0 here.
        int32_t focusedControl;
        const char* expected;
    };
    const Modifiers none{};
    const Modifiers ctrl{.ctrl = true};
    const Modifiers shift{.shift = true};
    // Delete is the one key here whose meaning depends on the focus: in an edit field it belongs
    // to the text, elsewhere, even on a button or with no focus, it removes the object. Ctrl+Z and
    // Esc act from inside a field as well.
    const Case cases[] = {
        {"Ctrl+E exports", Key::E, ctrl, Focus::Canvas, 0, "export"},
        {"Ctrl+O opens", Key::O, ctrl, Focus::Canvas, 0, "open"},
        {"Ctrl+Y redoes", Key::Y, ctrl, Focus::Canvas, 0, "redo"},
        {"Ctrl+Z undoes", Key::Z, ctrl, Focus::Canvas, 0, "undo"},
        {"Ctrl+Z in the FDI field undoes", Key::Z, ctrl, Focus::Control, controlId::fdiField, "undo"},
        {"Ctrl+Delete passes", Key::Delete, ctrl, Focus::Canvas, 0, "none"},
        {"Ctrl+Esc passes", Key::Escape, ctrl, Focus::Canvas, 0, "none"},
        {"Ctrl+other passes", Key::Other, ctrl, Focus::Canvas, 0, "none"},
        {"O alone passes", Key::O, none, Focus::Canvas, 0, "none"},
        {"other key passes", Key::Other, none, Focus::Canvas, 0, "none"},
        {"Delete on the canvas", Key::Delete, none, Focus::Canvas, 0, "delete"},
        {"Delete without focus", Key::Delete, none, Focus::Nothing, 0, "delete"},
        {"Delete in the object list", Key::Delete, none, Focus::Control, controlId::objectList, "delete"},
        {"Delete on a button", Key::Delete, none, Focus::Control, controlId::open, "delete"},
        {"Delete in the FDI field", Key::Delete, none, Focus::Control, controlId::fdiField, "none"},
        {"Delete in the margin field", Key::Delete, none, Focus::Control, controlId::margin, "none"},
        {"Delete in the quality field", Key::Delete, none, Focus::Control, controlId::quality, "none"},
        {"Delete in the radius field", Key::Delete, none, Focus::Control, controlId::radius, "none"},
        {"Shift+Delete in the FDI field", Key::Delete, shift, Focus::Control, controlId::fdiField, "none"},
        {"Esc cancels", Key::Escape, none, Focus::Canvas, 0, "cancel"},
        {"Esc in the FDI field cancels", Key::Escape, none, Focus::Control, controlId::fdiField, "cancel"},
        {"Shift+Esc cancels", Key::Escape, shift, Focus::Canvas, 0, "cancel"},
    };
    for (const Case& c : cases) {
        // A new shell for each row, because its records only accumulate and traceOf would report a
        // dialog opened by an earlier row.
        FakeShell shell;
        const auto app = shell.start();
        prepareForShortcuts(*app);
        shell.focused = c.focus == Focus::Canvas    ? app->canvas
                        : c.focus == Focus::Control ? app->control(c.focusedControl)
                                                    : Handle::none;
        const int generation = app->generation;
        const bool translated = shell.pressKey(c.key, c.modifiers);
        const std::string trace = traceOf(shell, *app, generation);
        EXPECT_EQ(trace, c.expected) << c.name;
        // The return value must agree with what happened: true exactly when a command ran. A key
        // is then either consumed or passed to the focused window once, as the next check shows;
        // Ctrl+Delete gives "none", false and one passed key.
        EXPECT_EQ(translated, trace != "none") << c.name;
        EXPECT_EQ(shell.passedKeys.size(), translated ? 0u : 1u) << c.name;
    }
}

TEST_F(AppTest, KeyRepeatRepeatsTheCommand)
{
    prepareForShortcuts(*app);
    // A third object, so that two presses leave one. The second press must find an object to
    // delete although the test selects nothing in between.
    app->teeth.push_back(fixtures::block({20, 20, 3, 3}, 3));
    shell.focused = app->canvas;
    shell.pressKey(Key::Delete);
    shell.pressKey(Key::Delete);
    EXPECT_EQ(app->teeth.size(), 1u);
}

// ----- wheel zoom -----

TEST_F(AppTest, WheelZoomKeepsThePointUnderTheCursor)
{
    struct Case {
        double zoom;
        int32_t delta;
        double expected;
    };
    // The factor is 1.15 to the power delta / 120, and the result is held between 0.01 and 12. So
    // -240 gives 1 / 1.3225, about 0.756, and half a notch gives the square root of 1.15. Forty
    // notches would multiply by about 268 and stop at 12. Starting outside the range, the wheel
    // may move the zoom against its own direction: 20 turned up becomes 12.
    const Case cases[] = {
        {1.0, 120, 1.15},
        {1.0, -240, 1.0 / (1.15 * 1.15)},
        {2.0, 60, 2.0 * std::pow(1.15, 0.5)},
        {1.0, 120 * 40, 12.0},
        {1.0, -120 * 40, 0.01},
        {20.0, 120, 12.0},  // a fit above the wheel's limit comes back into it
        {10.6, 120, 12.0},  // 12.19 is already past the limit
        {0.005, -120, 0.01},
    };
    app->image = fixtures::photo(300, 200);
    for (const Case& c : cases) {
        app->zoom = c.zoom;
        app->offsetX = 37.5;
        app->offsetY = -12.25;
        const int32_t px = 211;
        const int32_t py = 143;
        // The image point under the cursor, here 173.5 at zoom 1. At 1.15 it stays there only if
        // offsetX becomes 211 - 173.5 * 1.15 = 11.475. In the limited cases this holds only when
        // the offset is worked out from the zoom actually applied, not from the one asked for.
        const double imageX = (px - app->offsetX) / app->zoom;
        const double imageY = (py - app->offsetY) / app->zoom;
        const int before = shell.canvasInvalidations();
        EXPECT_TRUE(app->onWheel(c.delta, px, py));
        EXPECT_NEAR(app->zoom, c.expected, 1e-12) << c.delta;
        EXPECT_NEAR((px - app->offsetX) / app->zoom, imageX, 1e-9) << c.delta;
        EXPECT_NEAR((py - app->offsetY) / app->zoom, imageY, 1e-9) << c.delta;
        EXPECT_EQ(shell.canvasInvalidations(), before + 1);
        // The percentage is cut off, not rounded: a zoom of 0.756 reads 75%.
        EXPECT_EQ(shell.control(controlId::statusLine).text,
                  "300 × 200 px | Объектов: 0 | Масштаб " +
                      std::to_string(static_cast<int>(std::trunc(app->zoom * 100))) + "%");
    }
}

TEST_F(AppTest, WheelWorksWithoutPhotoInAnyTool)
{
    app->tool = Tool::BrushErase;
    // The zoom changes even with no photo, but the status line keeps its prompt instead of showing
    // a scale.
    app->onWheel(120, 10, 10);
    EXPECT_NEAR(app->zoom, 1.15, 1e-12);
    EXPECT_EQ(shell.control(controlId::statusLine).text, "Откройте JPG или PNG");
}

// ----- canvas buttons -----

TEST_F(AppTest, SpaceOrMiddleButtonPansInsteadOfActing)
{
    show(fixtures::photo(100, 100));
    app->tool = Tool::Polygon;
    // Space turns the press into a pan before the polygon tool sees it, so no vertex is added. The
    // move from (30, 40) to (50, 35) then shifts the view by 20 and -5.
    app->onLeftDown(30, 40, {.space = true});
    EXPECT_TRUE(app->panning);
    EXPECT_EQ(shell.captured, app->canvas);
    EXPECT_TRUE(app->vertices.empty());
    app->onMouseMove(50, 35, qln::test::leftHeld);
    EXPECT_EQ(app->offsetX, 20.0);
    EXPECT_EQ(app->offsetY, -5.0);
    app->onLeftUp(50, 35);
    EXPECT_FALSE(app->panning);
    EXPECT_EQ(shell.captured, Handle::none);

    for (const Tool tool : {Tool::Select, Tool::Rectangle, Tool::Polygon, Tool::BrushAdd, Tool::BrushErase}) {
        app->tool = tool;
        app->onMiddleDown(5, 5);
        EXPECT_TRUE(app->panning);
        app->onMiddleUp(5, 5);
        EXPECT_FALSE(app->panning);
    }
    EXPECT_TRUE(app->vertices.empty());
}

TEST_F(AppTest, DoubleClickClosesOnlyAPolygon)
{
    show(fixtures::photo(100, 100));
    app->tool = Tool::Polygon;
    // A double click arrives as press, release, double click, release.
    for (const qln::Point p : {qln::Point{10, 10}, qln::Point{60, 10}}) {
        app->onLeftDown(p.x, p.y, {});
        app->onLeftUp(p.x, p.y);
    }
    // This press already sets the third vertex; the double click after it only closes the outline.
    // The release that ends the double click must not start or add anything.
    app->onLeftDown(60, 60, {});
    app->onLeftUp(60, 60);
    app->onLeftDoubleClick(60, 60);
    app->onLeftUp(60, 60);
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_TRUE(app->vertices.empty());
    // The polygon of three vertices (10,10), (60,10), (60,60) spans 50 columns.
    EXPECT_EQ(app->teeth[0].box.x, 10);
    // An upper bound and not an exact width, so the test does not depend on how the edge pixels at
    // column 60 are filled.
    EXPECT_LE(app->teeth[0].box.x + app->teeth[0].box.width, 60);

    app->tool = Tool::Select;
    // Three vertices would be enough for a polygon, so only the tool keeps the double click from
    // closing them.
    app->vertices = {{1, 1}, {5, 1}, {5, 5}};
    app->onLeftDoubleClick(5, 5);
    EXPECT_EQ(app->vertices.size(), 3u);
    EXPECT_EQ(app->teeth.size(), 1u);
}

// ----- failures inside handlers -----

TEST_F(AppTest, MainWindowHandlerFailureIsReportedAndLeftToTheDefault)
{
    // Works once: the next setText throws, and the same command at the end of the test succeeds
    // again.
    shell.failNext = "setText";
    EXPECT_FALSE(app->onCommand(controlId::cancel, 0));
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Операция не выполнена. Проверьте данные и свободную память.");
    EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Error);
    EXPECT_EQ(shell.messageBoxes[0].owner, app->window);
    // What the handler changed before the failure stays changed.
    EXPECT_EQ(app->generation, 1);
    EXPECT_TRUE(app->onCommand(controlId::cancel, 0));
}

TEST_F(AppTest, CanvasHandlerFailureIsReportedAndLeftToTheDefault)
{
    show(fixtures::photo(100, 100));
    app->tool = Tool::Polygon;
    shell.failNext = "invalidate";
    // The exception must not leave the handler; false hands the event to the default handling. The
    // canvas has its own message text, different from the main window's. The vertex was added
    // before the repaint was asked for, so it remains.
    EXPECT_FALSE(app->onLeftDown(10, 10, {}));
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Ошибка обработки. Проверьте свободную память.");
    EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Error);
    EXPECT_EQ(app->vertices.size(), 1u);
}

// Fails at showing the buffer but still records fill, so the fallback of a failed paint can be
// seen.
class FailingSurface : public qln::test::RecordingSurface {
public:
    void showBuffer(const uint32_t*, int32_t, int32_t) override { throw std::bad_alloc(); }
};

TEST_F(AppTest, FailedPaintFillsTheCanvasBlack)
{
    show(fixtures::photo(100, 100));
    FailingSurface surface;
    app->onPaint(surface);
    ASSERT_TRUE(surface.filled);
    EXPECT_EQ(*surface.filled, (qln::Rgb{0, 0, 0}));
    // A paint reports nothing: a box raised here would come back with every repaint that fails.
    EXPECT_TRUE(shell.messageBoxes.empty());
}

// ----- closing -----

TEST_F(AppTest, CloseWithUnsavedChanges)
{
    struct Case {
        bool dirty;
        std::optional<Answer> answer;
        bool closes;
    };
    // The clean case scripts no answer because no question may be asked.
    const Case cases[] = {{true, Answer::No, false}, {true, Answer::Yes, true}, {false, std::nullopt, true}};
    // The local shell and App hide the fixture's: each case needs its own, since the destroyed
    // flag and the recorded boxes stay set.
    for (const Case& c : cases) {
        FakeShell shell;
        const auto app = shell.start();
        app->dirty = c.dirty;
        app->teeth.push_back(fixtures::block({0, 0, 2, 2}, 1));
        if (c.answer) shell.answers.push_back(*c.answer);
        app->onClose();
        EXPECT_EQ(shell.destroyed, c.closes);
        // The cancel flag goes up only once the close is certain; after a No, a run still going
        // must not be stopped.
        EXPECT_EQ(app->cancel.load(), c.closes);
        EXPECT_EQ(shell.quitCode.has_value(), c.closes);
        EXPECT_EQ(app->teeth.size(), 1u);
        ASSERT_EQ(shell.messageBoxes.size(), c.dirty ? 1u : 0u);
        if (c.dirty) {
            EXPECT_EQ(shell.messageBoxes[0].text, "Есть несохраненные изменения. Продолжить?");
            EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
            EXPECT_EQ(shell.messageBoxes[0].owner, app->window);
            EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
            EXPECT_EQ(shell.messageBoxes[0].buttons, qln::Buttons::YesNo);
        }
    }
}

TEST_F(AppTest, CloseJoinsTheWorkerAndDropsItsResult)
{
    app->image = fixtures::photo(20, 20);
    app->teeth.push_back(fixtures::block({0, 0, 2, 2}, 1));
    // A run that hands its result over and ends; the close must wait for it
    // and free the result without applying it.
    app->busy = true;
    // Posts from its own thread, so its result may arrive before or during the close. Three
    // objects here, two in the early result and one in the App: the final count tells which
    // result, if any, was applied.
    app->worker = std::thread([this] {
        auto result = std::make_unique<Result>();
        result->generation = app->generation;
        result->teeth.assign(3, fixtures::block({5, 5, 4, 4}));
        shell.postResult(std::move(result));
    });
    // Already queued when the close begins, and of the current generation, so it cannot be passed
    // over as outdated.
    auto early = std::make_unique<Result>();
    early->generation = app->generation;
    early->teeth.assign(2, fixtures::block({5, 5, 4, 4}));
    shell.postResult(std::move(early));

    app->onClose();
    EXPECT_FALSE(app->worker.joinable());
    // Holds only if the close joins the worker before it empties the queue; in the other order, a
    // result posted in between would stay behind.
    EXPECT_EQ(shell.queuedResults(), 0u);
    EXPECT_EQ(shell.deliverResults(), 0u);
    EXPECT_EQ(app->teeth.size(), 1u);
    EXPECT_TRUE(shell.destroyed);
    // With nothing unsaved there is no question, and a dropped result must not raise a box of its
    // own.
    EXPECT_TRUE(shell.messageBoxes.empty());
}

}  // namespace
