// A dialog or a message box that opens while a brush stroke, a rubber band or
// a pan is under way takes the mouse: the button's release goes to the dialog.
// The gesture ends before the dialog opens, the way a command ends it, and
// afterwards the mouse hovering with no button held changes nothing. The same
// when the canvas loses the capture to another window, or when a move comes
// with the gesture's button up.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "segment/mask_edit.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using qln::HeldButtons;
using qln::test::FakeShell;

// A 100 x 80 photo at zoom 1 with one selected 60 x 60 object; brush radius 3.
struct Scene {
    FakeShell shell;
    std::unique_ptr<App> app = shell.start();

    Scene()
    {
        app->image = fixtures::photo(100, 80);
        app->zoom = 1.0;
        app->offsetX = app->offsetY = 0.0;
        app->teeth = {block({10, 10, 60, 60}, 1)};
        app->nextId = 2;
        app->selected = 0;
        app->update();
        shell.type(controlId::radius, "3");
    }

    size_t maskPixels() const
    {
        size_t set = 0;
        for (const uint8_t value : app->teeth.at(0).mask) set += value != 0;
        return set;
    }

    // A run's result, delivered now: failed, or with no proposal.
    void resultArrives(bool failed)
    {
        app->busy = true;
        auto result = std::make_unique<Result>();
        result->generation = app->generation;
        result->failed = failed;
        ASSERT_TRUE(shell.postResult(std::move(result)));
        ASSERT_EQ(shell.deliverResults(), 1u);
    }
};

enum class Gesture { EraseStroke, PaintStroke, ReplacingBand, MiddlePan, SpacePan };

void begin(Scene& scene, Gesture gesture)
{
    App& app = *scene.app;
    switch (gesture) {
    case Gesture::EraseStroke:
    case Gesture::PaintStroke:
        app.tool = gesture == Gesture::EraseStroke ? Tool::BrushErase : Tool::BrushAdd;
        app.onLeftDown(30, 30, {});
        app.onMouseMove(40, 30, qln::test::leftHeld);
        ASSERT_TRUE(app.dragging);
        break;
    case Gesture::ReplacingBand:
        app.tool = Tool::Rectangle;
        app.onLeftDown(20, 20, {.shift = true});
        app.onMouseMove(50, 50, qln::test::leftHeld);
        ASSERT_TRUE(app.dragging);
        ASSERT_TRUE(app.replaceSelected);
        break;
    case Gesture::MiddlePan:
        app.onMiddleDown(30, 30);
        app.onMouseMove(35, 32, qln::test::middleHeld);
        ASSERT_TRUE(app.panning);
        break;
    case Gesture::SpacePan:
        app.onLeftDown(30, 30, {.space = true});
        app.onMouseMove(35, 32, qln::test::leftHeld);
        ASSERT_TRUE(app.panning);
        break;
    }
    ASSERT_EQ(scene.shell.captured, app.canvas);
}

struct Case {
    const char* name;
    Gesture gesture;
    const char* dialog;  // the kind of dialog whileOpen sees
    std::function<void(Scene&)> opensDialog;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all{
        {"a stroke, then a failed result's box", Gesture::EraseStroke, "messageBox",
         [](Scene& s) { s.resultArrives(true); }},
        {"a stroke, then the box of a result with no teeth", Gesture::PaintStroke, "messageBox",
         [](Scene& s) { s.resultArrives(false); }},
        {"a pan, then a failed result's box", Gesture::MiddlePan, "messageBox",
         [](Scene& s) { s.resultArrives(true); }},
        {"a Space pan, then a failed result's box", Gesture::SpacePan, "messageBox",
         [](Scene& s) { s.resultArrives(true); }},
        {"a stroke, then the close question answered No", Gesture::EraseStroke, "messageBox",
         [](Scene& s) {
             s.app->dirty = true;
             s.shell.answers = {qln::Answer::No};
             s.app->onClose();
         }},
        {"a replacing band, then the close question answered No", Gesture::ReplacingBand, "messageBox",
         [](Scene& s) {
             s.app->dirty = true;
             s.shell.answers = {qln::Answer::No};
             s.app->onClose();
         }},
        {"a pan, then Ctrl+O cancelled", Gesture::MiddlePan, "openFile",
         [](Scene& s) { s.shell.pressKey(qln::Key::O, {.ctrl = true}); }},
        {"a pan, then the help box", Gesture::MiddlePan, "messageBox",
         [](Scene& s) { s.shell.press(controlId::help); }},
        {"a stroke whose repaint fails: the error box", Gesture::EraseStroke, "messageBox",
         [](Scene& s) {
             s.shell.failNext = "invalidate";
             s.app->onMouseMove(45, 30, qln::test::leftHeld);
         }},
    };
    return all;
}

TEST(GestureDuringDialog, TheGestureEndsBeforeTheDialogAndHoveringChangesNothing)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Scene scene;
        App& app = *scene.app;
        begin(scene, c.gesture);
        const size_t undoSteps = app.undo.size();
        bool seen = false;
        bool heldWhileOpen = true;
        scene.shell.whileOpen = [&](const std::string& dialog) {
            if (dialog != c.dialog) return;
            seen = true;
            heldWhileOpen = app.dragging || app.panning || scene.shell.captured != qln::Handle::none;
        };
        c.opensDialog(scene);
        scene.shell.whileOpen = nullptr;
        ASSERT_TRUE(seen);
        EXPECT_FALSE(heldWhileOpen) << "the gesture still held the mouse while the dialog was open";
        EXPECT_FALSE(app.dragging);
        EXPECT_FALSE(app.panning);
        EXPECT_EQ(scene.shell.captured, qln::Handle::none);
        ASSERT_EQ(app.teeth.size(), 1u);

        // The dialog took the release; the mouse now hovers over the photo.
        const size_t pixels = scene.maskPixels();
        const double offsetX = app.offsetX;
        const double offsetY = app.offsetY;
        for (const qln::Point p : {qln::Point{20, 60}, qln::Point{60, 60}, qln::Point{60, 20}})
            app.onMouseMove(p.x, p.y, {});
        EXPECT_EQ(scene.maskPixels(), pixels);
        EXPECT_EQ(app.offsetX, offsetX);
        EXPECT_EQ(app.offsetY, offsetY);
        EXPECT_EQ(app.teeth[0].box.width, block({10, 10, 60, 60}).box.width);
        EXPECT_EQ(app.undo.size(), undoSteps);  // a stroke stays the one step its press took
        EXPECT_TRUE(scene.shell.paintCanvas().polylines.empty());  // no rubber band left drawn
    }
}

TEST(GestureDuringDialog, LosingTheCaptureEndsTheGestureWhereItStands)
{
    for (const Gesture gesture : {Gesture::EraseStroke, Gesture::ReplacingBand, Gesture::MiddlePan}) {
        Scene scene;
        App& app = *scene.app;
        begin(scene, gesture);
        const size_t pixels = scene.maskPixels();
        const double offsetX = app.offsetX;
        const int32_t releases = scene.shell.releases;
        scene.shell.captured = qln::Handle::none;  // another window took it
        app.onCaptureLost();
        EXPECT_FALSE(app.dragging);
        EXPECT_FALSE(app.panning);
        // The capture is gone already: releasing it again could take it from its new holder.
        EXPECT_EQ(scene.shell.releases, releases);
        // Even with the button still down, the moves and the release do nothing more.
        app.onMouseMove(60, 60, {.left = true, .middle = true});
        app.onLeftUp(60, 60);
        app.onMiddleUp(60, 60);
        EXPECT_EQ(scene.maskPixels(), pixels);
        EXPECT_EQ(app.offsetX, offsetX);
        ASSERT_EQ(app.teeth.size(), 1u);
        EXPECT_EQ(app.teeth[0].id, 1);
    }
}

TEST(GestureDuringDialog, AMoveWithTheGesturesButtonUpEndsIt)
{
    struct Row {
        Gesture gesture;
        HeldButtons held;  // what the move reports
        bool dragging;     // what goes on after it
        bool panning;
    };
    const std::vector<Row> rows{
        {Gesture::EraseStroke, {}, false, false},
        {Gesture::EraseStroke, {.middle = true}, false, false},
        {Gesture::ReplacingBand, {}, false, false},
        {Gesture::MiddlePan, {}, false, false},
        {Gesture::MiddlePan, {.left = true}, false, false},
        {Gesture::SpacePan, {.middle = true}, false, false},
        {Gesture::EraseStroke, {.left = true}, true, false},
        {Gesture::MiddlePan, {.middle = true}, false, true},
    };
    for (const Row& row : rows) {
        Scene scene;
        App& app = *scene.app;
        begin(scene, row.gesture);
        const size_t pixels = scene.maskPixels();
        const double offsetX = app.offsetX;
        app.onMouseMove(60, 60, row.held);
        EXPECT_EQ(app.dragging, row.dragging) << static_cast<int>(row.gesture);
        EXPECT_EQ(app.panning, row.panning) << static_cast<int>(row.gesture);
        EXPECT_EQ(scene.shell.captured, row.dragging || row.panning ? app.canvas : qln::Handle::none);
        if (!row.dragging) {
            EXPECT_EQ(scene.maskPixels(), pixels);
        }
        if (!row.panning) {
            EXPECT_EQ(app.offsetX, offsetX);
        }
    }
}

// A pan taken inside a stroke: a move without the middle button ends the pan
// only, and the stroke goes on from the point under the cursor.
TEST(GestureDuringDialog, APanInsideAStrokeEndsAloneWhenItsButtonIsUp)
{
    Scene scene;
    App& app = *scene.app;
    begin(scene, Gesture::PaintStroke);
    app.onMiddleDown(50, 50);
    app.onMouseMove(55, 50, {.left = true, .middle = true});
    ASSERT_EQ(app.offsetX, 5.0);
    app.onMouseMove(60, 50, qln::test::leftHeld);
    EXPECT_FALSE(app.panning);
    EXPECT_TRUE(app.dragging);
    EXPECT_EQ(app.offsetX, 5.0);
    EXPECT_EQ(scene.shell.captured, app.canvas);
    // Canvas (60, 50) is image (55, 50): the stroke goes on from there.
    EXPECT_EQ(app.dragLast.x, 55);
    app.onLeftUp(60, 50);
    EXPECT_EQ(scene.shell.captured, qln::Handle::none);
    EXPECT_EQ(app.undo.size(), 1u);
}

}  // namespace
