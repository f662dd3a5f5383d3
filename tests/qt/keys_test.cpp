// The shortcuts of the whole program, taken before the focused widget sees the key.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

class KeysTest : public QtShellTest {
protected:
    // A photo with three objects, the last one selected.
    void startWithObjects()
    {
        start();
        qln::writeImage(dir / "photo.png", fixtures::photo(200, 150), false, 95);
        openPhoto(dir / "photo.png");
        ASSERT_TRUE(app->hasPhoto());
        for (int i = 0; i < 3; ++i) app->addTooth(fixtures::block({10 + 50 * i, 20, 30, 40}));
        settle();
        ASSERT_EQ(app->teeth.size(), 3u);
    }
    std::string statusLine() { return control<QLabel>(130)->text().toStdString(); }
};

TEST_F(KeysTest, UndoRedoAndDeleteWorkWhereverTheFocusIs)
{
    startWithObjects();
    // Ctrl+Z in the FDI field undoes the last addition instead of editing the field.
    auto* fdi = control<QLineEdit>(113);
    fdi->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), fdi);
    QTest::keyClick(fdi, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app->teeth.size(), 2u);
    QTest::keyClick(control(112), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->teeth.size(), 3u);

    // Delete on the canvas, on the list and on a button removes the selected object.
    for (QWidget* focused : {canvas(), control(112), control(115)}) {
        focused->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focused);
        const size_t count = app->teeth.size();
        QTest::keyClick(focused, Qt::Key_Delete);
        EXPECT_EQ(app->teeth.size(), count - 1) << focused->objectName().toStdString();
    }
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_EQ(control<QListWidget>(112)->count(), 0);
}

TEST_F(KeysTest, DeleteInsideTheFourNumberFieldsEditsTheField)
{
    startWithObjects();
    for (const int32_t id : {113, 125, 126, 127}) {
        auto* field = control<QLineEdit>(id);
        field->setText("42");
        field->setFocus();
        field->setCursorPosition(0);
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Delete);
        EXPECT_EQ(field->text().toStdString(), "2") << id;
        EXPECT_EQ(app->teeth.size(), 3u) << id;
    }
}

TEST_F(KeysTest, EscCancelsAndOnlyPlainKeysAreShortcuts)
{
    startWithObjects();
    canvas()->setFocus();
    QTest::keyClick(canvas(), Qt::Key_Escape);
    EXPECT_EQ(statusLine(), "Отменено; результат обработки будет отброшен.");

    // Ctrl+Delete, Ctrl+Esc and keys with Alt are no commands.
    const int generation = app->generation;
    QTest::keyClick(canvas(), Qt::Key_Delete, Qt::ControlModifier);
    QTest::keyClick(canvas(), Qt::Key_Escape, Qt::ControlModifier);
    QTest::keyClick(canvas(), Qt::Key_Z, Qt::AltModifier);
    QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(canvas(), Qt::Key_Delete, Qt::AltModifier);
    EXPECT_EQ(app->teeth.size(), 3u);
    EXPECT_EQ(app->generation, generation);
}

TEST_F(KeysTest, CtrlEExportsAndCtrlOOpens)
{
    startWithObjects();
    control(112)->setFocus();
    QTest::keyClick(control(112), Qt::Key_E, Qt::ControlModifier);
    // The objects are not reviewed: the export asks first (and is told No).
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Есть непроверенные выделения. Экспортировать их?");
    EXPECT_EQ(dialogs->boxes[0].caption, "Экспорт");
    EXPECT_EQ(dialogs->boxes[0].owner, shell->mainWindow());
    EXPECT_TRUE(dialogs->folderTitles.empty());

    const size_t asked = dialogs->fileFilters.size();
    QTest::keyClick(control(112), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs->fileFilters.size(), asked + 1);
}

}  // namespace
