// The photo summary in the status line names the zoom in force: every change
// of the view shows it afresh, unless a message of an operation stands there.
#include <gtest/gtest.h>

#include <string>

#include "fake_shell.h"

namespace {

using qln::test::AppTest;

class ViewSummary : public AppTest {
protected:
    // A 3000 x 2000 photo fitted into the 874 x 651 canvas: zoom 0.2913.
    void SetUp() override
    {
        app->image.width = 3000;  // only the size is read
        app->image.height = 2000;
        app->fitPhoto();
        app->update();
    }
    const std::string& statusLine() { return shell.control(controlId::statusLine).text; }
    static std::string summary(int percent)
    {
        return "3000 × 2000 px | Объектов: 0 | Масштаб " + std::to_string(percent) + "%";
    }
};

TEST_F(ViewSummary, FittingAfterTheWheelShowsTheFittedZoom)
{
    ASSERT_EQ(statusLine(), summary(29));
    app->onWheel(360, 400, 300);
    ASSERT_EQ(statusLine(), summary(44));
    shell.press(controlId::fit);
    EXPECT_EQ(app->zoom, 874.0 / 3000.0);
    EXPECT_EQ(statusLine(), summary(29));
}

TEST_F(ViewSummary, DisplaySwitchesAndTheHelpBoxShowTheZoomInForce)
{
    for (const int32_t id : {controlId::brighten, controlId::masks, controlId::names, controlId::reference,
                             controlId::help, controlId::fit}) {
        SCOPED_TRACE(id);
        app->status({});
        app->zoom = 0.456;  // changed by a road that did not say so
        shell.press(id);
        if (id == controlId::fit) {
            EXPECT_EQ(statusLine(), summary(29));
        } else {
            EXPECT_EQ(statusLine(), summary(45));
        }
        app->fitPhoto();
    }
}

TEST_F(ViewSummary, MessageOfAnOperationStaysThroughViewChanges)
{
    const std::string hardTooth = "Сложный зуб: расширенная чувствительность для новой рамки. Проверьте десну.";
    shell.press(controlId::hardTooth);
    ASSERT_EQ(statusLine(), hardTooth);
    for (const int32_t id : {controlId::brighten, controlId::masks, controlId::names, controlId::help, controlId::fit}) {
        SCOPED_TRACE(id);
        shell.press(id);
        EXPECT_EQ(statusLine(), hardTooth);
    }
    // The wheel shows the summary whatever stood there before.
    app->onWheel(120, 400, 300);
    EXPECT_EQ(statusLine(), summary(33));
}

}  // namespace
