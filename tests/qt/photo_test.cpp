// Photos reach the application from the demo picker, the arrows, the open
// dialog and files dropped on the window; the picker draws through the
// application.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QUrl>
#include <QWheelEvent>

#include "platform/qt/surfaces.h"
#include "platform/qt/widgets.h"
#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

// What the application draws for one picker item, drawn by the test on its own.
QImage expectedItem(const QWidget& picker, QSize size, const std::string& text, bool selected, bool centred)
{
    // Both pictures are compared pixel by pixel, so the format is fixed to RGB32. Magenta marks
    // whatever the surface leaves unpainted: it would differ from the picker's own picture instead
    // of passing as background.
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(Qt::magenta);
    QPainter painter(&expected);
    QPalette palette = picker.palette();
    // The colour group is forced to Active, so the expected colours don't hang on whether the
    // picker's window is active or the picker enabled at that moment.
    palette.setCurrentColorGroup(QPalette::Active);
    qln::qt::PainterItemSurface surface(painter, palette, picker.font());
    const qln::Rect area{0, 0, size.width(), size.height()};
    // The fill comes first because it covers the whole area and would hide a text drawn before it.
    surface.fillItem(area, selected);
    surface.itemText(area, text, selected, centred);
    return expected;
}

QImage shownField(qln::qt::DemoPicker& picker)
{
    // QImage's comparison also looks at the pixel format, hence the conversion. The crop leaves
    // out the frame and the arrow, which expectedItem does not draw.
    return picker.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(picker.fieldArea());
}

TEST_F(QtShellTest, DemoPhotosOpenFromThePickerAndTheArrows)
{
    // The set must be on disk before start(): the checks right after it already expect an enabled
    // picker and ten thumbnails. Photo number n is 200 + 10 * n pixels wide, so the width of the
    // open image tells which one was loaded.
    qtfixture::writeDemoSet(dir.path());
    start();
    auto* picker = control<QComboBox>(119);
    ASSERT_TRUE(picker->isEnabled());
    EXPECT_TRUE(control(121)->isEnabled());
    EXPECT_TRUE(control(122)->isEnabled());
    ASSERT_EQ(app->thumbnails.size(), 10u);

    // The keyboard on the closed picker chooses the next item.
    picker->setFocus();
    // Nothing is chosen yet (index -1), so one step down lands on item 0. That is photo number 1,
    // with width 200 + 10 = 210.
    QTest::keyClick(picker, Qt::Key_Down);
    settle();
    EXPECT_EQ(app->demoIndex, 0);
    EXPECT_EQ(app->image.width, 210);
    EXPECT_EQ(picker->currentIndex(), 0);

    // The opened list: a click on the fifth row.
    picker->showPopup();
    settle();
    QAbstractItemView* list = picker->view();
    ASSERT_TRUE(list->isVisible());
    // Row index 4 is photo number 5, 200 + 50 = 250 pixels wide. The rectangle is in viewport
    // coordinates, which is why the click below goes to the viewport and not to the list itself.
    const QRect row = list->visualRect(picker->model()->index(4, 0));
    EXPECT_EQ(row.height(), 66);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    settle();
    EXPECT_EQ(app->demoIndex, 4);
    EXPECT_EQ(app->image.width, 250);
    EXPECT_EQ(picker->currentIndex(), 4);

    // ">" and "<".
    QTest::mouseClick(control(122), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->demoIndex, 5);
    // Two clicks without settling in between must both count: 5 goes to 4 and then to 3.
    QTest::mouseClick(control(121), Qt::LeftButton);
    QTest::mouseClick(control(121), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->demoIndex, 3);
    EXPECT_EQ(picker->currentIndex(), 3);
    EXPECT_TRUE(control(120)->isEnabled());  // "Эталон" on a demo photo
}

TEST_F(QtShellTest, WheelChoosesADemoPhotoOnlyInTheFocusedPicker)
{
    qtfixture::writeDemoSet(dir.path());
    start();
    auto* picker = control<QComboBox>(119);
    // One wheel notch towards the user, an angle delta of -120. It is sent straight to the picker
    // whether or not it has the focus, so the focus is the only thing that differs between the two
    // turns.
    const auto turn = [picker] {
        const QPointF at(picker->width() / 2.0, picker->height() / 2.0);
        QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(picker, &wheel);
        settle();
    };
    canvas()->setFocus();
    turn();
    // Without the focus the notch must neither move the choice nor load a photo.
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_FALSE(app->hasPhoto());

    picker->setFocus();
    turn();
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(app->demoIndex, 0);
}

TEST_F(QtShellTest, ClosedPickerShowsItsPlaceholderThenTheChosenItem)
{
    qtfixture::writeDemoSet(dir.path());
    start();
    auto* picker = qobject_cast<qln::qt::DemoPicker*>(control(119));
    ASSERT_NE(picker, nullptr);
    const QRect field = picker->fieldArea();
    // An empty field would leave nothing to compare in the picture checks below.
    ASSERT_GT(field.width(), 0);

    EXPECT_EQ(shownField(*picker), expectedItem(*picker, field.size(), "Демо-фотографии", false, true));

    // From no choice at all, three steps lead over 0 and 1 to index 2, whose text counts from one:
    // "Демо 3/10".
    QTest::mouseClick(control(122), Qt::LeftButton);
    QTest::mouseClick(control(122), Qt::LeftButton);
    QTest::mouseClick(control(122), Qt::LeftButton);
    settle();
    ASSERT_EQ(app->demoIndex, 2);
    // The field is painted as selected while the picker has the focus, so the flag is read from
    // the widget instead of assuming where the clicks left the focus.
    EXPECT_EQ(shownField(*picker),
              expectedItem(*picker, field.size(), "Демо 3/10", picker->hasFocus(), true));

    // An ordinary photo clears the choice again.
    const qln::Image photo = fixtures::photo(64, 48);
    qln::writeImage(dir / "plain.png", photo, false, 95);
    openPhoto(dir / "plain.png");
    // An index of -1 means that the open photo is not one of the demo set; the picker has to
    // follow and show its placeholder again.
    ASSERT_EQ(app->demoIndex, -1);
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(shownField(*picker),
              expectedItem(*picker, field.size(), "Демо-фотографии", picker->hasFocus(), true));
}

TEST_F(QtShellTest, ListItemsShowTheirThumbnailLeftOfTheText)
{
    qtfixture::writeDemoSet(dir.path());
    start();
    auto* picker = control<QComboBox>(119);
    ASSERT_EQ(app->thumbnails.size(), 10u);
    const qln::Image& small = app->thumbnails[2];
    ASSERT_GT(small.width, 0);

    for (const bool selected : {false, true}) {
        // The option is filled in by hand the way a view would do it for one row, so the delegate
        // can be tested without opening the list. The rectangle is as high as a real row, 66
        // pixels.
        QStyleOptionViewItem option;
        option.initFrom(picker->view());
        option.rect = QRect(0, 0, 240, 66);
        option.palette.setCurrentColorGroup(QPalette::Active);
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        QImage drawn(240, 66, QImage::Format_RGB32);
        drawn.fill(Qt::magenta);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&drawn);
            picker->itemDelegate()->paint(&painter, option, picker->model()->index(2, 0));
        }
        // The thumbnail unscaled at (2, 1).
        for (const QPoint p : {QPoint(0, 0), QPoint(small.width - 1, small.height - 1), QPoint(40, 30)}) {
            // Pixels are stored row by row, four bytes each, in the order blue, green, red, alpha;
            // qRgb wants red first, hence bytes 2, 1, 0. Point (40, 30) starts at byte (30 * width
            // + 40) * 4 and must appear at (42, 31). The two opposite corners would show a scaled
            // or shifted picture.
            const uint8_t* bgra = &small.pixels[(static_cast<size_t>(p.y()) * small.width + p.x()) * 4];
            EXPECT_EQ(drawn.pixel(2 + p.x(), 1 + p.y()), qRgb(bgra[2], bgra[1], bgra[0])) << selected;
        }
        // The text from 114 on, over the item's fill.
        const QImage expectedText = expectedItem(*picker, QSize(240 - 114, 66), "Демо 3/10", selected, false);
        EXPECT_EQ(drawn.copy(114, 0, 240 - 114, 66), expectedText) << selected;
        // The picture starts at x = 2, so column 0 holds nothing but the item's fill.
        EXPECT_EQ(drawn.pixel(0, 65), expectedText.pixel(0, 65)) << selected;  // the fill left of the picture
    }
}

TEST_F(QtShellTest, FirstDroppedFileOpens)
{
    start();
    // The two files differ in size, so the 120 x 80 checked after the drop can only come from the
    // first one.
    qln::writeImage(dir / "first.png", fixtures::photo(120, 80), false, 95);
    qln::writeImage(dir / "second.png", fixtures::photo(50, 50), false, 95);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(qln::qt::fromPath(dir / "first.png")),
                  QUrl::fromLocalFile(qln::qt::fromPath(dir / "second.png"))});
    QWidget* main = shell->mainWindow();

    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &enter);
    EXPECT_TRUE(enter.isAccepted());

    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &drop);
    settle();
    EXPECT_EQ(app->image.width, 120);
    EXPECT_EQ(app->image.height, 80);
    EXPECT_TRUE(dialogs->boxes.empty());

    // Something that is not a file is not taken.
    QMimeData text;
    text.setText("just words");
    QDragEnterEvent refused(QPoint(400, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that an accepted event could only be the window's doing.
    refused.setAccepted(false);
    QApplication::sendEvent(main, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(QtShellTest, OpenButtonAndCtrlOAskForAPhotoWithBothFilters)
{
    start();
    // The script holds no file, so ScriptedDialogs records the filters and answers with an empty
    // result, as a cancelled dialog does.
    QTest::mouseClick(control(100), Qt::LeftButton);  // cancelled
    settle();
    EXPECT_FALSE(app->hasPhoto());
    qln::writeImage(dir / "photo.jpg", fixtures::photo(90, 60), true, 95);
    openPhoto(dir / "photo.jpg");
    EXPECT_EQ(app->image.width, 90);
    // One request came from the button and one from Ctrl+O inside openPhoto; the loop holds both
    // to the same two filters.
    ASSERT_EQ(dialogs->fileFilters.size(), 2u);
    for (const auto& filters : dialogs->fileFilters) {
        ASSERT_EQ(filters.size(), 2u);
        EXPECT_EQ(filters[0].name, "Фотографии (*.jpg;*.jpeg;*.png)");
        EXPECT_EQ(filters[0].pattern, "*.jpg;*.jpeg;*.png");
        EXPECT_EQ(filters[1].name, "Все файлы");
    }
    // The summary of the open photo in the status line.
    EXPECT_EQ(control<QLabel>(130)->text().toStdString().rfind("90 × 60 px | Объектов: 0 | Масштаб ", 0), 0u);
}

}  // namespace
