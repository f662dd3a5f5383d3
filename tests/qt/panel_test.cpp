// The side panel's controls reach their commands with the user's input.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

class PanelTest : public QtShellTest {
protected:
    void startWithObjects(int count)
    {
        start();
        resizeClient(1184, 761);
        qln::writeImage(dir / "photo.png", fixtures::photo(300, 200), false, 95);
        openPhoto(dir / "photo.png");
        ASSERT_TRUE(app->hasPhoto());
        // Blocks 30 wide every 40 pixels leave gaps of 10; with four of them the last covers 130
        // to 160, well inside the photo.
        for (int i = 0; i < count; ++i) app->addTooth(fixtures::block({10 + 40 * i, 20, 30, 40}));
        settle();
        ASSERT_EQ(app->teeth.size(), static_cast<size_t>(count));
    }
    QListWidget* list() { return control<QListWidget>(112); }
    std::string statusLine() { return control<QLabel>(130)->text().toStdString(); }
};

TEST_F(PanelTest, ClickingAndKeyingThroughTheObjectListSelects)
{
    startWithObjects(4);
    // The object added last is the selected one, so index 3 of four.
    ASSERT_EQ(app->selected, 3);
    ASSERT_EQ(list()->count(), 4);
    EXPECT_EQ(list()->currentRow(), 3);

    // Item views take mouse events on their viewport, and visualItemRect is given in its
    // coordinates.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualItemRect(list()->item(1)).center());
    settle();
    EXPECT_EQ(app->selected, 1);
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(list()->count(), 4);

    // Down moves from row 1 to row 2 and Home to row 0; the selection in the application has to
    // follow the keyboard as well as the mouse.
    QTest::keyClick(list(), Qt::Key_Down);
    settle();
    EXPECT_EQ(app->selected, 2);
    QTest::keyClick(list(), Qt::Key_Home);
    settle();
    EXPECT_EQ(app->selected, 0);
    EXPECT_EQ(list()->selectedItems().size(), 1);
}

TEST_F(PanelTest, TypedFdiNumberIsAssignedByItsButton)
{
    startWithObjects(2);
    auto* fdi = control<QLineEdit>(113);
    fdi->clear();
    fdi->setFocus();
    QTest::keyClicks(fdi, "21");
    QTest::mouseClick(control(114), Qt::LeftButton);
    settle();
    // Two objects were added and the second is still selected, so the number goes to index 1,
    // shown as T002.
    EXPECT_EQ(app->teeth[1].fdi, 21);
    EXPECT_EQ(list()->item(1)->text().toStdString(), "[+] 21 (T002) вручную / проверить");
    EXPECT_EQ(fdi->text().toStdString(), "21");

    // The same number on the other object is refused with a warning.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualItemRect(list()->item(0)).center());
    settle();
    ASSERT_EQ(app->selected, 0);
    // Selecting an object without a number empties the field, so the digits typed next are not
    // appended to the old 21.
    EXPECT_TRUE(fdi->text().isEmpty());
    QTest::keyClicks(fdi, "21");
    QTest::mouseClick(control(114), Qt::LeftButton);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Этот FDI уже назначен.");
    EXPECT_EQ(dialogs->boxes[0].caption, "Quillon");
    // 0 stands for no number: the refused one is not stored.
    EXPECT_EQ(app->teeth[0].fdi, 0);
}

TEST_F(PanelTest, CheckBoxesActOnTheirNewTick)
{
    startWithObjects(1);
    auto* hard = control<QCheckBox>(135);
    // The handler must see the state after the click, so the first click reports the extended mode
    // and the second the usual one.
    QTest::mouseClick(hard, Qt::LeftButton);
    EXPECT_TRUE(hard->isChecked());
    EXPECT_EQ(statusLine(), "Сложный зуб: расширенная чувствительность для новой рамки. Проверьте десну.");
    QTest::mouseClick(hard, Qt::LeftButton);
    EXPECT_EQ(statusLine(), "Обычная чувствительность рамки.");

    // Confirm and include/exclude through their buttons.
    QTest::mouseClick(control(115), Qt::LeftButton);
    // An object starts out included, so one click excludes it; the list then shows [-] in place of
    // [+], and the confirmation made just before stays.
    QTest::mouseClick(control(116), Qt::LeftButton);
    EXPECT_TRUE(app->teeth[0].reviewed);
    EXPECT_FALSE(app->teeth[0].included);
    EXPECT_EQ(list()->item(0)->text().toStdString(), "[-] T001 вручную / проверен");
    EXPECT_TRUE(control(108)->isEnabled());
}

}  // namespace
