// Proposals that arrive while a brush stroke or a replacing rectangle is being
// dragged replace the list the drag was working on: the drag ends there, and
// none of the new objects receives the rest of it. A rectangle for a new
// object goes on.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using fixtures::TempDir;
using qln::test::FakeShell;

struct ResultDuringDrag : ::testing::Test {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    void SetUp() override
    {
        fixtures::writeModel(dir / "models" / "tooth-roi", fixtures::constantModelBytes(true, fixtures::everywhere));
        shell.folder = dir.path();
        app = shell.start();
        app->image = fixtures::photo(100, 80);
        app->zoom = 1.0;
        app->offsetX = app->offsetY = 0.0;
        app->teeth = {block({0, 0, 20, 20}, 1), block({50, 40, 30, 30}, 2)};
        app->nextId = 3;
        app->selected = 1;
        app->update();
    }
    // A run's result, handed over while the left button is held: one proposal
    // covering the whole photo.
    void proposalsArrive()
    {
        app->busy = true;
        auto result = std::make_unique<Result>();
        result->generation = app->generation;
        qln::Tooth proposal = block({0, 0, 100, 80});
        proposal.automatic = true;
        proposal.confidence = 0.9f;
        result->teeth.push_back(proposal);
        ASSERT_TRUE(shell.postResult(std::move(result)));
        ASSERT_EQ(shell.deliverResults(), 1u);
        ASSERT_EQ(app->teeth.size(), 1u);
        EXPECT_EQ(app->teeth[0].id, 3);
    }
};

TEST_F(ResultDuringDrag, BrushStrokeEndsWithItsObject)
{
    app->tool = Tool::BrushErase;
    shell.type(controlId::radius, "3");
    app->onLeftDown(60, 50, {});
    ASSERT_TRUE(app->dragging);
    proposalsArrive();
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(shell.captured, qln::Handle::none);

    app->onMouseMove(20, 50, qln::test::leftHeld);
    app->onLeftUp(20, 50);
    // The proposal is exactly what the model gave.
    EXPECT_EQ(app->teeth[0].box.width, 100);
    EXPECT_EQ(app->teeth[0].mask, std::vector<uint8_t>(100 * 80, 255));
    EXPECT_FALSE(app->teeth[0].reviewed);

    // Undo brings back the list as the stroke left it, the painted dab included.
    ASSERT_EQ(app->undo.size(), 2u);
    shell.press(controlId::undo);
    ASSERT_EQ(app->teeth.size(), 2u);
    EXPECT_FALSE(qln::contains(app->teeth[1], 60, 50));
    EXPECT_TRUE(qln::contains(app->teeth[1], 70, 60));
    EXPECT_EQ(app->teeth[1].box.x, 50);
}

TEST_F(ResultDuringDrag, RectangleDragEndsWithoutReplacingANewObject)
{
    app->tool = Tool::Rectangle;
    app->onLeftDown(10, 10, {.shift = true});
    ASSERT_TRUE(app->replaceSelected);
    proposalsArrive();
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(shell.captured, qln::Handle::none);
    EXPECT_TRUE(shell.paintCanvas().polylines.empty());

    app->onMouseMove(40, 40, qln::test::leftHeld);
    app->onLeftUp(40, 40);
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(app->teeth[0].id, 3);
    EXPECT_TRUE(app->teeth[0].automatic);
    EXPECT_EQ(app->teeth[0].box.width, 100);
    EXPECT_EQ(app->undo.size(), 1u);
}

TEST_F(ResultDuringDrag, RectangleForANewObjectGoesOn)
{
    app->tool = Tool::Rectangle;
    app->onLeftDown(10, 10, {});
    ASSERT_FALSE(app->replaceSelected);
    proposalsArrive();
    EXPECT_TRUE(app->dragging);
    EXPECT_EQ(shell.captured, app->canvas);
    app->onMouseMove(40, 40, qln::test::leftHeld);
    app->onLeftUp(40, 40);
    EXPECT_EQ(shell.captured, qln::Handle::none);
    // The new object overlaps only the unreviewed proposal, which does not protect itself.
    ASSERT_EQ(app->teeth.size(), 2u);
    EXPECT_EQ(app->teeth[1].id, 4);
    EXPECT_EQ(app->teeth[1].box.x, 10);
    EXPECT_EQ(app->teeth[1].box.width, 31);
    EXPECT_EQ(app->selected, 1);
}

TEST_F(ResultDuringDrag, PanGoesOnUntilItsRelease)
{
    app->onMiddleDown(10, 10);
    proposalsArrive();
    EXPECT_TRUE(app->panning);
    EXPECT_EQ(shell.captured, app->canvas);
    app->onMouseMove(15, 12, qln::test::middleHeld);
    EXPECT_EQ(app->offsetX, 5.0);
    app->onMiddleUp(15, 12);
    EXPECT_EQ(shell.captured, qln::Handle::none);
}

}  // namespace
