// A command given while the left button still holds a brush stroke or a
// rubber band (a shortcut, or a panel button) first ends that drag: the
// stroke stays the one undo step its press took, the rubber band is dropped.
// Only then does the command act, so it never lands inside the drag.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using fixtures::TempDir;
using qln::test::FakeShell;

// A 100 x 80 photo at zoom 1 with object 1 (FDI 11) top left and object 2,
// selected, bottom right; a rectangle model that finds tooth everywhere.
struct Scene {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    Scene()
    {
        fixtures::writeModel(dir / "models" / "tooth-roi", fixtures::constantModelBytes(true, fixtures::everywhere));
        shell.folder = dir.path();
        shell.otherwise = qln::Answer::No;
        app = shell.start();
        app->image = fixtures::photo(100, 80);
        app->zoom = 1.0;
        app->offsetX = app->offsetY = 0.0;
        qln::Tooth first = block({0, 0, 20, 20}, 1);
        first.fdi = 11;
        app->teeth = {first};
        app->nextId = 2;
        app->addTooth(block({50, 40, 30, 30}));
        shell.control(controlId::radius).text = "3";
    }
};

bool sameObjects(const std::vector<qln::Tooth>& a, const std::vector<qln::Tooth>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].fdi != b[i].fdi || a[i].box.x != b[i].box.x || a[i].box.y != b[i].box.y ||
            a[i].box.width != b[i].box.width || a[i].box.height != b[i].box.height || a[i].mask != b[i].mask)
            return false;
    }
    return true;
}

TEST(CommandDuringDrag, DeleteDuringAReplacingRectangleDropsTheRectangle)
{
    Scene scene;
    App& app = *scene.app;
    app.tool = Tool::Rectangle;
    app.onLeftDown(55, 45, {.shift = true});
    ASSERT_TRUE(app.replaceSelected);
    ASSERT_TRUE(scene.shell.pressKey(qln::Key::Delete));
    EXPECT_FALSE(app.dragging);
    EXPECT_EQ(scene.shell.captured, qln::Handle::none);
    EXPECT_TRUE(scene.shell.paintCanvas().polylines.empty());

    app.onMouseMove(75, 65, qln::test::leftHeld);
    app.onLeftUp(75, 65);
    // Object 2 is deleted; object 1, now selected, is left as it was.
    ASSERT_EQ(app.teeth.size(), 1u);
    EXPECT_EQ(app.teeth[0].id, 1);
    EXPECT_EQ(app.teeth[0].fdi, 11);
    EXPECT_EQ(app.teeth[0].box.x, 0);
    EXPECT_EQ(app.teeth[0].box.width, 20);
    EXPECT_EQ(app.teeth[0].mask, std::vector<uint8_t>(400, 255));
    EXPECT_EQ(app.undo.size(), 2u);  // the object added, the object deleted
}

TEST(CommandDuringDrag, UndoDuringABrushStrokeUndoesTheWholeStroke)
{
    Scene scene;
    App& app = *scene.app;
    const std::vector<qln::Tooth> beforeStroke = app.teeth;
    app.tool = Tool::BrushErase;
    app.onLeftDown(60, 50, {});
    ASSERT_TRUE(app.dragging);
    ASSERT_FALSE(qln::contains(app.teeth[1], 60, 50));
    ASSERT_TRUE(scene.shell.pressKey(qln::Key::Z, {.ctrl = true}));
    EXPECT_FALSE(app.dragging);
    EXPECT_EQ(scene.shell.captured, qln::Handle::none);

    // The rest of the drag paints nothing: the list is the one before the stroke.
    app.onMouseMove(70, 60, qln::test::leftHeld);
    app.onLeftUp(70, 60);
    EXPECT_TRUE(sameObjects(app.teeth, beforeStroke));
    // One more undo goes back to before object 2 was added; redo twice brings
    // back the stroke as far as it had gone.
    ASSERT_EQ(app.undo.size(), 1u);
    scene.shell.pressKey(qln::Key::Z, {.ctrl = true});
    EXPECT_EQ(app.teeth.size(), 1u);
    scene.shell.pressKey(qln::Key::Y, {.ctrl = true});
    scene.shell.pressKey(qln::Key::Y, {.ctrl = true});
    ASSERT_EQ(app.teeth.size(), 2u);
    EXPECT_FALSE(qln::contains(app.teeth[1], 60, 50));
    EXPECT_TRUE(qln::contains(app.teeth[1], 70, 60));
}

TEST(CommandDuringDrag, EveryCommandOnTheObjectsEndsTheDragFirst)
{
    struct Gesture {
        const char* name;
        Tool tool;
        bool shift;
    };
    struct Command {
        const char* name;
        std::function<void(FakeShell&)> give;
    };
    const std::vector<Gesture> gestures = {
        {"brush stroke", Tool::BrushAdd, false},
        {"replacing rectangle", Tool::Rectangle, true},
        {"rectangle for a new object", Tool::Rectangle, false},
    };
    const std::vector<Command> commands = {
        {"Delete", [](FakeShell& s) { s.pressKey(qln::Key::Delete); }},
        {"Ctrl+Z", [](FakeShell& s) { s.pressKey(qln::Key::Z, {.ctrl = true}); }},
        {"Ctrl+Y", [](FakeShell& s) { s.pressKey(qln::Key::Y, {.ctrl = true}); }},
        {"Ctrl+O, cancelled", [](FakeShell& s) { s.pressKey(qln::Key::O, {.ctrl = true}); }},
        {"Ctrl+E, answered No", [](FakeShell& s) { s.pressKey(qln::Key::E, {.ctrl = true}); }},
        {"Удалить", [](FakeShell& s) { s.press(controlId::remove); }},
        {"Подтвердить зуб", [](FakeShell& s) { s.press(controlId::confirm); }},
        {"Вкл./искл.", [](FakeShell& s) { s.press(controlId::include); }},
        {"Целый зуб", [](FakeShell& s) { s.press(controlId::wholeTooth); }},
        {"Просмотр", [](FakeShell& s) { s.press(controlId::preview); }},
        {"another object in the list", [](FakeShell& s) { s.choose(controlId::objectList, 0); }},
        {"another tool", [](FakeShell& s) { s.press(controlId::polygon); }},
        {"Найти зубы", [](FakeShell& s) { s.press(controlId::findTeeth); }},
    };
    for (const Gesture& g : gestures)
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(g.name) + ", " + c.name);
            Scene scene;
            App& app = *scene.app;
            app.tool = g.tool;
            app.onLeftDown(45, 35, {.shift = g.shift});
            app.onMouseMove(55, 45, qln::test::leftHeld);
            ASSERT_TRUE(app.dragging);
            c.give(scene.shell);
            EXPECT_FALSE(app.dragging);
            EXPECT_EQ(scene.shell.captured, qln::Handle::none);
            const std::vector<qln::Tooth> afterCommand = app.teeth;
            const size_t undoSteps = app.undo.size();
            app.onMouseMove(75, 65, qln::test::leftHeld);
            app.onLeftUp(75, 65);
            EXPECT_TRUE(sameObjects(app.teeth, afterCommand));
            EXPECT_EQ(app.undo.size(), undoSteps);
        }
}

TEST(CommandDuringDrag, ViewCommandsLeaveTheDragGoing)
{
    for (const int32_t id : {controlId::masks, controlId::names, controlId::brighten, controlId::fit, controlId::cancel,
                             controlId::hardTooth}) {
        SCOPED_TRACE(id);
        Scene scene;
        App& app = *scene.app;
        app.tool = Tool::Rectangle;
        app.onLeftDown(45, 35, {});
        scene.shell.press(id);
        EXPECT_TRUE(app.dragging);
        EXPECT_EQ(scene.shell.captured, app.canvas);
    }
}

}  // namespace
