/*
 * Drives the mouse tools of the app through a fake shell and checks what a user would see: the
 * selection, the objects, the undo history, the status line, the repaints and the mouse capture. A
 * typical test puts objects, selection and tool straight into the app, then sends a press, moves
 * and a release in that order. Brush results are compared with strokes built from the same
 * qln::brush and qln::trim, so those tests pin down where the dabs fall and when trimming happens,
 * not the shape of a dab. Unless a test changes the view, canvas and photo coordinates are the
 * same.
 */
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "segment/mask_edit.h"
#include "teeth_fixtures.h"

namespace {

using qln::Point;
using qln::Rect;
using qln::Tooth;
using qln::test::AppTest;

// Each test starts with a 100 x 80 photo at zoom 1 and offset 0. The coordinates in the tests, and
// the size written into painted(), depend on that.
class ToolsTest : public AppTest {
protected:
    void SetUp() override { show(fixtures::photo(100, 80)); }
    // Changes only the text of the field and sends no command, so the strokes rely on the app
    // reading the field itself.
    void radius(const std::string& text) { shell.control(controlId::radius).text = text; }
};

TEST_F(ToolsTest, CanvasToImageMapping)
{
    struct Case {
        double zoom, offsetX, offsetY;
        int cx, cy;
        int x, y;
    };
    // The photo point is (canvas - offset) / zoom, rounded down and clamped to the photo. At zoom
    // 2 and offset 10, canvas x 13 gives 1.5 and so column 1, while x 9 gives -0.5 and so column
    // 0. At zoom 0.5, x 49 gives 98. Canvas 500 at zoom 1 ends at the last pixel, 99 or 79.
    const Case cases[] = {
        {1.0, 0.0, 0.0, 5, 6, 5, 6},      {2.0, 10.0, 0.0, 13, 1, 1, 0},   {2.0, 10.0, 0.0, 9, 0, 0, 0},
        {1.0, 10.5, 0.0, 10, 0, 0, 0},    {1.0, 10.5, 0.0, 8, 0, 0, 0},    {0.5, 0.0, 0.0, 49, 39, 98, 78},
        {1.0, 0.0, 0.0, 500, 500, 99, 79}, {1.0, 0.0, 0.0, -20, -1, 0, 0}, {3.0, -6.0, -3.0, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        app->zoom = c.zoom;
        app->offsetX = c.offsetX;
        app->offsetY = c.offsetY;
        const Point p = app->imagePoint(c.cx, c.cy);
        EXPECT_EQ(p.x, c.x) << c.cx << "," << c.cy << " zoom " << c.zoom;
        EXPECT_EQ(p.y, c.y) << c.cx << "," << c.cy << " zoom " << c.zoom;
    }
}

TEST_F(ToolsTest, SelectPicksTheTopmostObjectUnderTheCursor)
{
    // Its top left pixel, (60, 10), is cleared below, so a click there hits the box but not the
    // mask, while (61, 10) hits both.
    Tooth corner = fixtures::block({60, 10, 10, 10}, 3);
    corner.mask[0] = 0;  // the box corner is outside the mask
    app->teeth = {fixtures::block({0, 0, 30, 30}, 1), fixtures::block({20, 20, 30, 30}, 2), corner};
    app->selected = -1;
    struct Click {
        int x, y;
        int selected;  // after the click
    };
    // The order matters, because a miss expects the selection left by the click before it. The
    // first two blocks share columns and rows 20 to 29, so (25, 25) lies in both. The expected
    // values are indices into teeth, not ids.
    const Click clicks[] = {
        {25, 25, 1},  // both overlap: the later one
        {5, 5, 0},
        {60, 10, 0},  // the corner outside the mask keeps the selection
        {61, 10, 2},
        {90, 70, 2},  // empty photo keeps the selection
    };
    for (const Click& c : clicks) {
        app->onLeftDown(c.x, c.y, {});
        app->onLeftUp(c.x, c.y);
        EXPECT_EQ(app->selected, c.selected) << c.x << "," << c.y;
        EXPECT_EQ(shell.focused, app->canvas);
    }
    // The list row follows the selected index, and selecting alone leaves no undo step.
    EXPECT_EQ(shell.control(controlId::objectList).selection, 2);
    EXPECT_TRUE(app->undo.empty());
}

TEST_F(ToolsTest, ClickOutsideThePhotoOnlyTakesTheFocus)
{
    // The shifted photo covers canvas columns 10 to 109 and rows 10 to 89.
    app->offsetX = 10.0;
    app->offsetY = 10.0;
    app->teeth = {fixtures::block({0, 0, 5, 5}, 1)};
    app->selected = -1;
    for (const Tool tool : {Tool::Select, Tool::Rectangle, Tool::Polygon, Tool::BrushAdd}) {
        app->tool = tool;
        // Each point lies one pixel beyond a different edge: left, right, bottom and top.
        // imagePoint clamps to the photo, so without a bounds check of its own a press here would
        // put a polygon vertex on the border.
        for (const Point p : {Point{9, 15}, Point{110, 15}, Point{15, 90}, Point{15, 9}}) {
            // Cleared before each press, so that the focus is shown to come from this press and
            // not from an earlier one.
            shell.focused = qln::Handle::none;
            app->onLeftDown(p.x, p.y, {});
            EXPECT_EQ(shell.focused, app->canvas);
        }
    }
    EXPECT_EQ(app->selected, -1);
    EXPECT_TRUE(app->vertices.empty());
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(shell.captures, 0);

    // With no photo loaded, no position is inside, and the polygon tool must not collect a vertex.
    app->image = {};
    app->tool = Tool::Polygon;
    shell.focused = qln::Handle::none;
    app->onLeftDown(15, 15, {});
    EXPECT_EQ(shell.focused, app->canvas);
    EXPECT_TRUE(app->vertices.empty());
}

TEST(DragRectangle, BothCornersIncludedWhicheverWay)
{
    struct Case {
        Point start, end;
        Rect rect;
    };
    // Both end pixels count, so the width is the distance plus one: from 10 to 40 is 31, from 20
    // to 60 is 41. A press and release on one pixel gives 1 x 1, not an empty rectangle.
    const Case cases[] = {
        {{10, 20}, {40, 60}, {10, 20, 31, 41}},
        {{40, 60}, {10, 20}, {10, 20, 31, 41}},
        {{40, 20}, {10, 60}, {10, 20, 31, 41}},
        {{7, 7}, {7, 7}, {7, 7, 1, 1}},
    };
    for (const Case& c : cases) {
        const Rect r = App::dragRectangle(c.start, c.end);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

TEST_F(ToolsTest, RectangleDragFollowsTheMouseClampedToThePhoto)
{
    app->teeth = {fixtures::block({0, 0, 5, 5}, 1)};
    app->selected = 0;
    app->tool = Tool::Rectangle;
    // Shift asks for replacement, which takes effect only because an object is selected.
    app->onLeftDown(30, 20, {.shift = true});
    EXPECT_TRUE(app->dragging);
    EXPECT_TRUE(app->replaceSelected);
    EXPECT_EQ(shell.captured, app->canvas);
    app->onMouseMove(500, -40, qln::test::leftHeld);  // beyond the canvas: the photo's border
    EXPECT_EQ(app->dragLast.x, 99);
    EXPECT_EQ(app->dragLast.y, 0);
    // At zoom 1 the band is drawn at photo coordinates, so its corner 2 sits on the clamped column
    // 99 rather than under the mouse at 500.
    const auto band = shell.paintCanvas();
    ASSERT_EQ(band.polylines.size(), 1u);
    EXPECT_EQ(band.polylines[0].points[2].x, 99);

    app->onLeftUp(500, -40);
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(shell.captured, qln::Handle::none);
    // The rectangle reached the segmentation, which reports the missing model.
    EXPECT_EQ(shell.control(controlId::statusLine).text,
              "Модель рамки недоступна. Используйте полигон или восстановите models/tooth-roi.");
    EXPECT_TRUE(shell.paintCanvas().polylines.empty());

    // Shift without a selection adds rather than replaces.
    app->selected = -1;
    // The first drag set replaceSelected; by the end of this press it must be false, or the new
    // rectangle would be aimed at an object that is not selected.
    app->onLeftDown(30, 20, {.shift = true});
    EXPECT_FALSE(app->replaceSelected);
    app->onLeftUp(30, 20);
}

TEST_F(ToolsTest, PolygonVerticesAndClosing)
{
    app->onCommand(controlId::polygon, 0);
    EXPECT_EQ(app->tool, Tool::Polygon);
    EXPECT_EQ(shell.control(controlId::statusLine).text, "Кликайте вершины, затем «Замкнуть» или двойной клик.");
    // Vertices are taken on the press, so no releases are sent here.
    app->onLeftDown(10, 10, {});
    app->onLeftDown(50, 10, {});
    EXPECT_EQ(app->vertices.size(), 2u);
    app->onCommand(controlId::closePolygon, 0);  // two vertices: discarded without an object
    EXPECT_TRUE(app->vertices.empty());
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());

    for (const Point p : {Point{10, 10}, Point{50, 10}, Point{50, 40}, Point{10, 40}}) app->onLeftDown(p.x, p.y, {});
    const auto drawing = shell.paintCanvas();
    ASSERT_EQ(drawing.polylines.size(), 1u);
    // Four points for four vertices: the unfinished outline is drawn open, without a line back to
    // the first vertex.
    EXPECT_EQ(drawing.polylines[0].points.size(), 4u);
    app->onCommand(controlId::closePolygon, 0);
    ASSERT_EQ(app->teeth.size(), 1u);
    // The finished object must match what qln::polygon makes of the same vertices within the 100 x
    // 80 photo, and it becomes the selected one.
    const Tooth expected = qln::polygon({{10, 10}, {50, 10}, {50, 40}, {10, 40}}, 100, 80);
    EXPECT_EQ(app->teeth[0].box.x, expected.box.x);
    EXPECT_EQ(app->teeth[0].box.width, expected.box.width);
    EXPECT_EQ(app->teeth[0].mask, expected.mask);
    EXPECT_EQ(app->selected, 0);
    EXPECT_TRUE(app->vertices.empty());

    // Another tool drops an unfinished polygon but keeps the selection.
    app->onLeftDown(20, 20, {});
    app->onCommand(controlId::brushAdd, 0);
    EXPECT_TRUE(app->vertices.empty());
    EXPECT_EQ(app->selected, 0);
    EXPECT_EQ(app->teeth.size(), 1u);
}

TEST_F(ToolsTest, ToolHints)
{
    struct Case {
        int32_t command;
        Tool tool;
        const char* hint;
    };
    // The commands are written as numbers, so the test also ties each id to its tool.
    const Case cases[] = {
        {107, Tool::Select, "Клик по зубу для выбора"},
        {102, Tool::Rectangle, "Обведите один зуб плотно по границам. Shift + рамка — заменить выбранный зуб."},
        {103, Tool::Polygon, "Кликайте вершины, затем «Замкнуть» или двойной клик."},
        {105, Tool::BrushAdd, "Выберите зуб и рисуйте маску. Радиус — поле справа от кистей."},
        {106, Tool::BrushErase, "Выберите зуб и удаляйте части маски."},
    };
    for (const Case& c : cases) {
        // The shell's count keeps growing, so the repaint shows only as a rise over the value
        // taken before the command.
        const int before = shell.canvasInvalidations();
        app->onCommand(c.command, 0);
        EXPECT_EQ(app->tool, c.tool);
        EXPECT_EQ(shell.control(controlId::statusLine).text, c.hint);
        EXPECT_GT(shell.canvasInvalidations(), before);
    }
}

// The object a stroke should leave: the dabs painted one by one, then trimmed.
Tooth painted(Tooth tooth, const std::vector<Point>& dabs, int radius, bool add)
{
    // The size is that of the fixture's photo, so this helper does not suit a test that shows
    // another one. Trimming comes once, after the last dab, as the app does it on release.
    for (const Point p : dabs) qln::brush(tooth, p, radius, add, 100, 80);
    qln::trim(tooth);
    return tooth;
}

TEST_F(ToolsTest, BrushStrokeDabsAlongThePath)
{
    struct Case {
        const char* name;
        std::string radiusText;
        int radius;  // of each dab
        std::vector<Point> dabs;
    };
    // The 31 points from column 10 to column 40, one for each pixel of the path.
    std::vector<Point> everyPixel{{10, 10}};
    for (int x = 11; x <= 40; ++x) everyPixel.push_back({x, 10});
    // The dabs fit a step of half the radius in whole pixels, at least 1. Radius 18 gives 9; the
    // 30 pixel path holds three such steps, spread evenly to 10 apart, so that the last dab lands
    // on the end point. Radius 3 gives 1, and an empty field counts as radius 1.
    const Case cases[] = {
        {"radius 18: about half a radius apart", "18", 18, {{10, 10}, {20, 10}, {30, 10}, {40, 10}}},
        {"radius 1: every pixel", "1", 1, everyPixel},
        {"empty field: every pixel", "", 1, everyPixel},
        {"radius 3: step 1", "3", 3, everyPixel},
    };
    for (const Case& c : cases) {
        const Tooth start = fixtures::block({8, 8, 4, 4}, 1);
        app->teeth = {start};
        app->selected = 0;
        // Drops the step left by the previous case, so that the size of 1 below counts this stroke
        // alone.
        app->undo.clear();
        app->tool = Tool::BrushAdd;
        radius(c.radiusText);
        app->onLeftDown(10, 10, {});
        EXPECT_TRUE(app->dragging) << c.name;
        app->onMouseMove(40, 10, qln::test::leftHeld);
        app->onLeftUp(40, 10);
        EXPECT_FALSE(app->dragging) << c.name;
        EXPECT_EQ(app->undo.size(), 1u) << c.name;  // the whole stroke is one step
        const Tooth expected = painted(start, c.dabs, c.radius, true);
        EXPECT_EQ(app->teeth[0].box.x, expected.box.x) << c.name;
        EXPECT_EQ(app->teeth[0].box.y, expected.box.y) << c.name;
        EXPECT_EQ(app->teeth[0].box.width, expected.box.width) << c.name;
        EXPECT_EQ(app->teeth[0].box.height, expected.box.height) << c.name;
        EXPECT_EQ(app->teeth[0].mask, expected.mask) << c.name;
    }
}

TEST_F(ToolsTest, EveryMoveOfADragContinuesFromTheLastAndRepaints)
{
    // A stroke of two moves: (10, 10) to (28, 10) to (28, 28), radius 18, step 9.
    app->teeth = {fixtures::block({8, 8, 4, 4}, 1)};
    app->selected = 0;
    app->tool = Tool::BrushAdd;
    radius("18");
    app->onLeftDown(10, 10, {});
    // The second move must start at (28, 10), where the first ended. Measured from the press at
    // (10, 10), it would paint a diagonal and leave a different mask.
    for (const Point p : {Point{28, 10}, Point{28, 28}}) {
        const int before = shell.canvasInvalidations();
        app->onMouseMove(p.x, p.y, qln::test::leftHeld);
        EXPECT_GT(shell.canvasInvalidations(), before) << "stroke to " << p.x << "," << p.y;
    }
    app->onLeftUp(28, 28);
    const Tooth expected =
        painted(fixtures::block({8, 8, 4, 4}, 1), {{10, 10}, {19, 10}, {28, 10}, {28, 19}, {28, 28}}, 18, true);
    EXPECT_EQ(app->teeth[0].box.width, expected.box.width);
    EXPECT_EQ(app->teeth[0].box.height, expected.box.height);
    EXPECT_EQ(app->teeth[0].mask, expected.mask);

    // A rubber band repaints as it follows the mouse.
    app->tool = Tool::Rectangle;
    app->onLeftDown(10, 10, {});
    const int beforeBand = shell.canvasInvalidations();
    app->onMouseMove(30, 30, qln::test::leftHeld);
    EXPECT_GT(shell.canvasInvalidations(), beforeBand);
    app->onLeftUp(30, 30);  // no rectangle model here: nothing is added

    // A pan of two moves follows the mouse exactly and repaints each time.
    app->onMiddleDown(50, 50);
    int before = shell.canvasInvalidations();
    app->onMouseMove(60, 45, qln::test::middleHeld);
    EXPECT_GT(shell.canvasInvalidations(), before);
    before = shell.canvasInvalidations();
    app->onMouseMove(70, 40, qln::test::middleHeld);
    EXPECT_GT(shell.canvasInvalidations(), before);
    // The offset started at 0 and moved by 10 twice. If each move added its whole distance from
    // the press, it would be 10 + 20 = 30.
    EXPECT_EQ(app->offsetX, 20.0);
    EXPECT_EQ(app->offsetY, -10.0);
    app->onMiddleUp(70, 40);
}

TEST_F(ToolsTest, BrushRadiusIsLimitedTo300)
{
    // The photo is large enough to show the limit: radius 300 around 350 covers columns 50 to 650,
    // which is 601 wide. An unlimited 500 would run into both borders and give x 0 and width 700.
    show(fixtures::photo(700, 700));
    app->teeth = {fixtures::block({340, 340, 2, 2}, 1)};
    app->selected = 0;
    app->tool = Tool::BrushAdd;
    radius("500");
    app->onLeftDown(350, 350, {});
    app->onLeftUp(350, 350);
    EXPECT_EQ(app->teeth[0].box.x, 50);
    EXPECT_EQ(app->teeth[0].box.width, 601);
}

TEST_F(ToolsTest, EraseStrokeAndTrim)
{
    app->teeth = {fixtures::block({10, 10, 30, 10}, 1)};
    // Marked as reviewed beforehand, because an edit by brush has to withdraw that mark, in the
    // object and in its list row.
    app->teeth[0].reviewed = true;
    app->selected = 0;
    app->tool = Tool::BrushErase;
    radius("4");
    // Column 40 is one past the block's last column, 39: a stroke on the selected object may begin
    // outside its mask.
    app->onLeftDown(40, 15, {});
    app->onMouseMove(28, 15, qln::test::leftHeld);
    app->onLeftUp(28, 15);
    const Tooth expected = painted(fixtures::block({10, 10, 30, 10}, 1),
                                   {{40, 15}, {38, 15}, {36, 15}, {34, 15}, {32, 15}, {30, 15}, {28, 15}}, 4, false);
    // Radius 4 around row 15 reaches no higher than row 11, so row 10 keeps its 30 columns and
    // trimming cannot narrow the box.
    EXPECT_EQ(app->teeth[0].box.width, expected.box.width);
    EXPECT_EQ(app->teeth[0].mask, expected.mask);
    EXPECT_FALSE(app->teeth[0].reviewed);
    EXPECT_EQ(shell.control(controlId::objectList).items[0], "[+] T001 вручную / проверить");

    // A wider brush clears columns 18 to 39 in every row: the release trims the
    // box to the eight columns left.
    app->teeth = {fixtures::block({10, 10, 30, 10}, 1)};
    // The step is now 6, which gives dabs at 40, 34 and 28. Row 10 is 5 above the centre, where
    // radius 12 reaches 10 columns to the side: 28 - 10 = 18, so columns 10 to 17 survive there
    // and set the trimmed width of 8.
    radius("12");
    app->onLeftDown(40, 15, {});
    app->onMouseMove(28, 15, qln::test::leftHeld);
    EXPECT_EQ(app->teeth[0].box.width, 30);  // not trimmed while the button is held
    app->onLeftUp(28, 15);
    const Tooth cut = painted(fixtures::block({10, 10, 30, 10}, 1), {{40, 15}, {34, 15}, {28, 15}}, 12, false);
    EXPECT_EQ(cut.box.width, 8);
    EXPECT_EQ(app->teeth[0].box.x, 10);
    EXPECT_EQ(app->teeth[0].box.width, 8);
    EXPECT_EQ(app->teeth[0].box.height, 10);
    EXPECT_EQ(app->teeth[0].mask, cut.mask);
}

TEST_F(ToolsTest, BrushWithoutSelectionDoesNothing)
{
    app->teeth = {fixtures::block({10, 10, 5, 5}, 1)};
    app->selected = -1;
    app->tool = Tool::BrushAdd;
    // The press lies on the object, yet a brush does not select what is under it: with nothing
    // selected there is no stroke, no capture and no undo step.
    app->onLeftDown(12, 12, {});
    app->onMouseMove(30, 30, qln::test::leftHeld);
    app->onLeftUp(30, 30);
    EXPECT_FALSE(app->dragging);
    EXPECT_TRUE(app->undo.empty());
    EXPECT_EQ(shell.captures, 0);
    EXPECT_EQ(app->teeth[0].box.width, 5);
}

TEST_F(ToolsTest, PanDuringADragTakesTheMovesUntilItsRelease)
{
    app->teeth = {fixtures::block({10, 10, 5, 5}, 1)};
    app->selected = 0;
    app->tool = Tool::BrushAdd;
    radius("2");
    app->onLeftDown(12, 12, {});
    // Copied after the press, so that anything the press itself painted belongs to the state being
    // compared.
    const auto strokeMask = app->teeth[0].mask;
    app->onMiddleDown(50, 50);
    app->onMouseMove(60, 45, {.left = true, .middle = true});
    EXPECT_EQ(app->offsetX, 10.0);
    EXPECT_EQ(app->offsetY, -5.0);
    EXPECT_EQ(app->teeth[0].mask, strokeMask);  // the pan took the move, not the brush
    // The middle release ends only the pan. The stroke stays open until the left button is
    // released.
    app->onMiddleUp(60, 45);
    EXPECT_FALSE(app->panning);
    EXPECT_TRUE(app->dragging);
    app->onLeftUp(60, 45);
    EXPECT_FALSE(app->dragging);
}

TEST_F(ToolsTest, MovesWithoutADragChangeNothing)
{
    app->teeth = {fixtures::block({10, 10, 5, 5}, 1)};
    app->selected = 0;
    app->tool = Tool::BrushAdd;
    const int before = shell.canvasInvalidations();
    // The button is reported held, but the app saw no press. Painting depends on a drag having
    // started, not on the button state of the move.
    app->onMouseMove(12, 12, qln::test::leftHeld);
    app->onLeftUp(12, 12);
    EXPECT_EQ(app->teeth[0].box.width, 5);
    EXPECT_EQ(shell.canvasInvalidations(), before);
    // A release with no drag behind it must not give up a capture that was never taken.
    EXPECT_EQ(shell.releases, 0);
}

}  // namespace
