// The canvas: what it shows, and the mouse as the tools receive it.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QWheelEvent>

#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

// Keeps the buffer the application shows; ignores what is drawn over it.
class BufferSurface : public qln::CanvasSurface {
public:
    void showBuffer(const uint32_t* pixels, int32_t w, int32_t h) override
    {
        // Copies w * h pixels, row after row without padding, so the buffer can be read after
        // paint() has returned. The cast widens w before the multiplication.
        buffer.assign(pixels, pixels + static_cast<size_t>(w) * h);
        width = w;
        height = h;
    }
    void setFont(qln::Handle) override {}
    // Text is only counted: a count of zero shows that the buffer alone makes up the canvas.
    void text(int32_t, int32_t, std::string_view, qln::Rgb, std::optional<qln::Rgb>) override { ++texts; }
    void centredText(qln::Rect, std::string_view, qln::Rgb) override { ++texts; }
    void polyline(const std::vector<qln::Point>&, bool, qln::Rgb, int32_t) override { ++lines; }
    void fill(qln::Rgb) override {}

    std::vector<uint32_t> buffer;
    int32_t width = 0;
    int32_t height = 0;
    int texts = 0;
    int lines = 0;
};

class CanvasTest : public QtShellTest {
protected:
    // A photo with objects, opened and fitted; names off so that the canvas
    // shows nothing but the buffer.
    void startWithPhoto(int width = 300, int height = 200)
    {
        start();
        resizeClient(1184, 761);
        qln::writeImage(dir / "photo.png", fixtures::photo(width, height), false, 95);
        openPhoto(dir / "photo.png");
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(app->hasPhoto());
    }

    // Draws with the polygon tool through the corner pixels themselves, so the object comes out
    // about side + 1 pixels wide: from 40 with side 60 it covers 40 to 100, which is 61 pixels.
    void drawSquare(int x, int y, int side)
    {
        QTest::mouseClick(control(103), Qt::LeftButton);  // "Полигон"
        const QPoint corners[] = {canvasPoint(x, y), canvasPoint(x + side, y), canvasPoint(x + side, y + side),
                                  canvasPoint(x, y + side)};
        for (const QPoint& at : corners) {
            press(at);
            release(at);
        }
        // A double click reaches a widget as press, release, double click, release. The last
        // corner's click above is the first half of that sequence; this event closes the polygon.
        mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, corners[3], Qt::LeftButton);
        release(corners[3]);
        settle();
    }

    QImage shownCanvas() { return canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    std::string statusLine() { return control<QLabel>(130)->text().toStdString(); }
};

TEST_F(CanvasTest, CanvasShowsExactlyTheBufferTheApplicationComposes)
{
    startWithPhoto(700, 500);
    drawSquare(100, 100, 80);
    ASSERT_EQ(app->teeth.size(), 1u);
    // Names are drawn as text over the buffer, where BufferSurface does not keep them, so they
    // would count as differing pixels below.
    QTest::mouseClick(control(118), Qt::LeftButton);  // names off
    // The 700 x 500 photo becomes 1190 x 850 canvas pixels. It starts 40.5 pixels left of the
    // canvas and ends at y = 880.25, below the 761 pixel client area, while the top 30 rows stay
    // background.
    app->zoom = 1.7;  // a zoom that shows part of the photo, cut by the canvas edge
    app->offsetX = -40.5;
    app->offsetY = 30.25;
    QTest::mouseClick(control(134), Qt::LeftButton);  // brightened view
    settle();

    // Composes the same state a second time, into memory. Nothing may change the App between this
    // paint and the grab, or the two pictures would differ for that reason alone.
    BufferSurface composed;
    app->paint(composed);
    ASSERT_EQ(composed.width, canvas()->width());
    ASSERT_EQ(composed.height, canvas()->height());
    EXPECT_EQ(composed.texts, 0);
    const QImage shown = shownCanvas();
    // The loop takes its bounds from the grabbed image and its index from the composed one, so the
    // sizes have to agree first.
    ASSERT_EQ(shown.size(), QSize(composed.width, composed.height));
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if ((shown.pixel(x, y) & 0xFFFFFF) != composed.buffer[static_cast<size_t>(y) * composed.width + x])
                ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(CanvasTest, CanvasWithoutPhotoShowsTheHintOverTheBackground)
{
    start();
    resizeClient(1184, 761);
    const QImage shown = shownCanvas();
    // Opposite corners lie clear of the centred hint and carry the plain background. The mask
    // drops the alpha byte.
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, 0x26313Bu);
    EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1) & 0xFFFFFF, 0x26313Bu);
    // Light text centred on the canvas.
    QRect text;
    // Collects the bounding box of the bright pixels. The background has a grey value of 46, far
    // below 160, and uniting with the initial null rectangle yields the first pixel found.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, y)) > 160) text |= QRect(x, y, 1, 1);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_GT(text.width(), 100);
    EXPECT_LT(text.height(), 30);
    EXPECT_NEAR(text.center().x(), shown.width() / 2, 3);
    EXPECT_NEAR(text.center().y(), shown.height() / 2, 3);
}

TEST_F(CanvasTest, RectangleDragHoldsTheMouseAndKeepsMovingOutsideTheCanvas)
{
    startWithPhoto();
    QTest::mouseClick(control(102), Qt::LeftButton);  // "Рамка"
    press(canvasPoint(50, 60));
    // The helpers send their events straight to the canvas, so the moves below would arrive even
    // without a grab; it has to be checked by itself.
    EXPECT_EQ(QWidget::mouseGrabber(), canvas());
    EXPECT_EQ(QApplication::focusWidget(), canvas());
    EXPECT_TRUE(app->dragging);

    // dragLast is in image pixels and is held inside the photo, so a point above and left of it
    // becomes (0, 0).
    moveTo(QPoint(-200, -300), Qt::LeftButton);  // far outside, above the canvas
    EXPECT_EQ(app->dragLast.x, 0);
    EXPECT_EQ(app->dragLast.y, 0);
    moveTo(canvasPoint(120, 90), Qt::LeftButton);
    EXPECT_EQ(app->dragLast.x, 120);
    EXPECT_EQ(app->dragLast.y, 90);

    release(canvasPoint(120, 90));
    settle();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(app->dragging);
    // No rectangle model in the program folder.
    EXPECT_EQ(statusLine(), "Модель рамки недоступна. Используйте полигон или восстановите models/tooth-roi.");
}

TEST_F(CanvasTest, DoubleClickClosesThePolygon)
{
    startWithPhoto();
    drawSquare(40, 40, 60);
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_TRUE(app->vertices.empty());
    const qln::Rect box = app->teeth[0].box;
    // The corners were pixels 40 and 100, both included: 61 wide. The tolerances allow for
    // rounding between canvas and image.
    EXPECT_NEAR(box.x, 40, 1);
    EXPECT_NEAR(box.width, 61, 2);
    EXPECT_EQ(control<QListWidget>(112)->count(), 1);

    // With the select tool a double click adds nothing.
    QTest::mouseClick(control(107), Qt::LeftButton);
    const QPoint at = canvasPoint(200, 150);
    press(at);
    release(at);
    mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, at, Qt::LeftButton);
    release(at);
    settle();
    EXPECT_EQ(app->teeth.size(), 1u);
}

TEST_F(CanvasTest, WheelZoomsAroundTheCursor)
{
    startWithPhoto();
    const QPoint at = canvasPoint(150, 100);
    const double before = app->zoom;
    // Inverts canvas = offset + zoom * image to find the image point under the cursor. It is
    // computed from the rounded canvas point, as canvasPoint() cuts to whole pixels and 150.5
    // would not be exact.
    const double imageX = (at.x() - app->offsetX) / app->zoom;
    const double imageY = (at.y() - app->offsetY) / app->zoom;
    // An angle delta of 120 is one wheel notch, which zooms by 1.15.
    QWheelEvent wheel(QPointF(at), canvas()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas(), &wheel);
    EXPECT_DOUBLE_EQ(app->zoom, before * 1.15);
    EXPECT_NEAR((at.x() - app->offsetX) / app->zoom, imageX, 1e-9);
    EXPECT_NEAR((at.y() - app->offsetY) / app->zoom, imageY, 1e-9);

    // Two notches back in a single event must count as two steps: 1.15 / 1.15² leaves before /
    // 1.15.
    QWheelEvent back(QPointF(at), canvas()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -240), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas(), &back);
    EXPECT_NEAR(app->zoom, before / 1.15, 1e-12);
    // The percentage is cut, not rounded: a zoom of 1.239 reads 123%.
    EXPECT_NE(statusLine().find("Масштаб " + std::to_string(static_cast<int>(app->zoom * 100)) + "%"),
              std::string::npos);
}

TEST_F(CanvasTest, SpaceWithLeftButtonAndTheMiddleButtonPan)
{
    startWithPhoto();
    QTest::mouseClick(control(103), Qt::LeftButton);  // a tool that would act on a plain click
    const double x0 = app->offsetX;
    const double y0 = app->offsetY;

    // Space has to be down before the press, since the press decides between panning and the tool.
    QTest::keyPress(canvas(), Qt::Key_Space);
    press(QPoint(100, 100));
    EXPECT_TRUE(app->panning);
    EXPECT_EQ(QWidget::mouseGrabber(), canvas());
    moveTo(QPoint(130, 110), Qt::LeftButton);
    release(QPoint(130, 110));
    QTest::keyRelease(canvas(), Qt::Key_Space);
    EXPECT_FALSE(app->panning);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_DOUBLE_EQ(app->offsetX, x0 + 30);
    EXPECT_DOUBLE_EQ(app->offsetY, y0 + 10);
    EXPECT_TRUE(app->vertices.empty());  // no polygon vertex from the pan's press

    press(QPoint(50, 50), Qt::MiddleButton);
    EXPECT_TRUE(app->panning);
    moveTo(QPoint(40, 45), Qt::MiddleButton);
    release(QPoint(40, 45), Qt::MiddleButton);
    EXPECT_FALSE(app->panning);
    // The second pan moves by (-10, -5) on top of the first one's (30, 10), which leaves (20, 5)
    // from the start.
    EXPECT_DOUBLE_EQ(app->offsetX, x0 + 20);
    EXPECT_DOUBLE_EQ(app->offsetY, y0 + 5);

    // Without Space the left button acts with the tool again.
    press(canvasPoint(10, 10));
    release(canvasPoint(10, 10));
    EXPECT_EQ(app->vertices.size(), 1u);
}

// After a click on a button the button keeps the focus; Space held with the
// pointer over the canvas still pans, and its release presses no button.
TEST_F(CanvasTest, SpaceOverTheCanvasPansWithAButtonFocused)
{
    startWithPhoto();
    for (int i = 0; i < 3; ++i) app->addTooth(fixtures::block({10 + 50 * i, 20, 30, 40}));
    settle();
    QWidget* remove = control(110);  // "Удалить"
    // The click removes one of the three objects and leaves the focus on the button, the state
    // this test needs.
    QTest::mouseClick(remove, Qt::LeftButton);
    settle();
    ASSERT_EQ(app->teeth.size(), 2u);
    ASSERT_EQ(QApplication::focusWidget(), remove);
    const double x0 = app->offsetX;

    // Events sent to a widget do not move the real cursor. It is placed here because its position
    // decides whether Space pans or belongs to the button.
    QCursor::setPos(canvas()->mapToGlobal(QPoint(100, 100)));
    QTest::keyPress(remove, Qt::Key_Space);
    QTest::keyPress(remove, Qt::Key_Space, Qt::NoModifier, -1);  // held: the key repeats
    press(QPoint(100, 100));
    EXPECT_TRUE(app->panning);
    EXPECT_EQ(QWidget::mouseGrabber(), canvas());
    moveTo(QPoint(130, 110), Qt::LeftButton);
    release(QPoint(130, 110));
    QTest::keyRelease(remove, Qt::Key_Space);
    settle();
    EXPECT_DOUBLE_EQ(app->offsetX, x0 + 30);
    // Still two objects: neither the held Space nor its release triggered the focused button.
    EXPECT_EQ(app->teeth.size(), 2u);
    EXPECT_FALSE(static_cast<QAbstractButton*>(remove)->isDown());

    // Over the panel Space is the button's again.
    QCursor::setPos(remove->mapToGlobal(remove->rect().center()));
    QTest::keyClick(remove, Qt::Key_Space);
    settle();
    EXPECT_EQ(app->teeth.size(), 1u);
}

// A move that comes with the gesture's button up (its release went elsewhere)
// ends the gesture: the grab is given back and the stroke paints no more.
TEST_F(CanvasTest, AMoveWithoutTheButtonEndsTheStroke)
{
    startWithPhoto();
    drawSquare(40, 40, 40);
    ASSERT_EQ(app->teeth.size(), 1u);
    QTest::mouseClick(control(105), Qt::LeftButton);  // "Кисть +"
    press(canvasPoint(80, 60));
    moveTo(canvasPoint(90, 60), Qt::LeftButton);
    ASSERT_EQ(QWidget::mouseGrabber(), canvas());
    // A copy of the box as painted so far, to compare with after the moves without a button.
    const qln::Rect painted = app->teeth[0].box;
    moveTo(canvasPoint(140, 60), Qt::NoButton);
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    moveTo(canvasPoint(150, 60), Qt::NoButton);
    // An unchanged width shows that neither the move to 140 nor the one to 150 painted.
    EXPECT_EQ(app->teeth[0].box.width, painted.width);
}

TEST_F(CanvasTest, BrushStrokeIsOneUndoStep)
{
    startWithPhoto();
    drawSquare(40, 40, 40);
    ASSERT_EQ(app->teeth.size(), 1u);
    const size_t steps = app->undo.size();
    const qln::Rect before = app->teeth[0].box;

    QTest::mouseClick(control(105), Qt::LeftButton);  // "Кисть +"
    press(canvasPoint(80, 60));
    EXPECT_EQ(QWidget::mouseGrabber(), canvas());
    // Twelve moves, from 85 to 140 in steps of 5, which together with the press must add a single
    // undo step.
    for (int x = 85; x <= 140; x += 5) moveTo(canvasPoint(x, 60), Qt::LeftButton);
    release(canvasPoint(140, 60));
    settle();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(app->undo.size(), steps + 1);
    // The square ends near x = 80 and the stroke's centre reaches 140, so a gain of more than 50
    // holds without knowing the brush size.
    EXPECT_GT(app->teeth[0].box.x + app->teeth[0].box.width, before.x + before.width + 50);

    QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app->teeth[0].box.width, before.width);
}

}  // namespace
