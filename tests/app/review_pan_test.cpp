// A pan taken in the middle of a left-button drag: once the middle button is
// released the drag goes on under the cursor, with the mouse still captured.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "segment/mask_edit.h"
#include "teeth_fixtures.h"

namespace {

using qln::Point;
using qln::Tooth;
using qln::test::AppTest;

class PanDuringDrag : public AppTest {
protected:
    // A 100 x 80 photo at zoom 2, one small selected object.
    void SetUp() override
    {
        show(fixtures::photo(100, 80), 2.0);
        app->teeth = {fixtures::block({10, 10, 5, 5}, 1)};
        app->selected = 0;
        app->nextId = 2;
        shell.type(controlId::radius, "2");
    }
    // Left press at canvas (24, 24), that is image (12, 12); then a middle-button
    // pan from canvas (100, 100) to (120, 110), which moves the photo by (20, 10).
    void pressAndPan()
    {
        app->onLeftDown(24, 24, {});
        app->onMiddleDown(100, 100);
        app->onMouseMove(120, 110, {.left = true, .middle = true});
        app->onMiddleUp(120, 110);
    }
};

TEST_F(PanDuringDrag, StrokeGoesOnFromThePointUnderTheCursor)
{
    app->tool = Tool::BrushAdd;
    pressAndPan();
    EXPECT_EQ(shell.captured, app->canvas);  // the left button is still down
    // Canvas (120, 110) now shows image (50, 50); one move on to image (52, 50).
    app->onMouseMove(124, 110, qln::test::leftHeld);
    app->onLeftUp(124, 110);
    EXPECT_EQ(shell.captured, qln::Handle::none);

    Tooth expected = fixtures::block({10, 10, 5, 5}, 1);
    for (const Point p : {Point{12, 12}, Point{51, 50}, Point{52, 50}}) qln::brush(expected, p, 2, true, 100, 80);
    qln::trim(expected);
    const Tooth& painted = app->teeth[0];
    EXPECT_EQ(painted.box.x, expected.box.x);
    EXPECT_EQ(painted.box.y, expected.box.y);
    EXPECT_EQ(painted.box.width, expected.box.width);
    EXPECT_EQ(painted.box.height, expected.box.height);
    EXPECT_EQ(painted.mask, expected.mask);
    EXPECT_EQ(app->undo.size(), 1u);  // still one stroke
}

TEST_F(PanDuringDrag, RubberBandFollowsTheCursorAfterThePan)
{
    app->tool = Tool::Rectangle;
    pressAndPan();
    EXPECT_TRUE(app->dragging);
    EXPECT_EQ(shell.captured, app->canvas);
    EXPECT_EQ(app->dragStart.x, 12);
    EXPECT_EQ(app->dragLast.x, 50);
    EXPECT_EQ(app->dragLast.y, 50);
    const auto band = shell.paintCanvas();
    ASSERT_EQ(band.polylines.size(), 1u);
    // The far corner is drawn where the cursor is: image (50, 50) at canvas (120, 110).
    EXPECT_EQ(band.polylines[0].points[2].x, 120);
    EXPECT_EQ(band.polylines[0].points[2].y, 110);
}

TEST_F(PanDuringDrag, PanAloneStillReleasesTheMouse)
{
    for (const Tool tool : {Tool::Select, Tool::Rectangle, Tool::BrushAdd}) {
        app->tool = tool;
        app->onMiddleDown(100, 100);
        EXPECT_EQ(shell.captured, app->canvas);
        app->onMiddleUp(100, 100);
        EXPECT_EQ(shell.captured, qln::Handle::none);
        EXPECT_FALSE(app->panning);
        EXPECT_FALSE(app->dragging);
    }
}

}  // namespace
