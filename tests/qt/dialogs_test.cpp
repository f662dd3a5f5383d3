// Export and preview through the desktop, and the real dialogs the user sees.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>

#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

class DialogsTest : public QtShellTest {
protected:
    void startWithObject(qln::Rect box)
    {
        start();
        photo = fixtures::photo(200, 150);
        qln::writeImage(dir / "photo.png", photo, false, 95);
        openPhoto(dir / "photo.png");
        ASSERT_TRUE(app->hasPhoto());
        // Adding an object also selects it, which the check of selected below confirms; the tests
        // then act on it without a click.
        app->addTooth(fixtures::block(box));
        settle();
        ASSERT_EQ(app->selected, 0);
    }
    // Kept in memory so that a test can compare shown pixels with the source.
    qln::Image photo;
};

// Runs check on the modal window Qt shows next, from inside its own loop; a
// window that never shows up fails the test instead of waiting for ever.
void whenModalAppears(std::function<void(QWidget*)> check, int attempts = 200)
{
    // The first look comes as soon as an event loop runs, later ones 10 ms apart; 200 retries make
    // about two seconds. The timer must be set before the blocking call, whose own loop then fires
    // it. The check is captured by value because this function has returned by then, but anything
    // the check refers to must outlive the dialog.
    QTimer::singleShot(attempts == 200 ? 0 : 10, [check, attempts] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            check(modal);
            return;
        }
        if (attempts > 0) {
            whenModalAppears(check, attempts - 1);
            return;
        }
        ADD_FAILURE() << "no modal window appeared";
    });
}

TEST_F(DialogsTest, ExportWritesItsFolderIntoThePickedFolder)
{
    startWithObject({20, 30, 40, 50});
    QTest::mouseClick(control(115), Qt::LeftButton);  // "Подтвердить зуб": no question
    std::filesystem::create_directories(dir / "out");
    // Queues one answer for the folder picker. The second export below finds the queue empty,
    // which counts as cancelling.
    dialogs->folders.push_back(dir / "out");

    QTest::mouseClick(control(111), Qt::LeftButton);  // "Экспорт"
    // The assertions on size come first because indexing an empty vector is undefined.
    ASSERT_EQ(dialogs->folderTitles.size(), 1u);
    EXPECT_EQ(dialogs->folderTitles[0], "Папка экспорта");
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with the prefix.
    EXPECT_EQ(made[0].filename().string().rfind("dental-", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(made[0] / "manifest.csv"));
    EXPECT_TRUE(std::filesystem::exists(made[0] / "tooth-T001.png"));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Экспортировано: 1\nОшибок: 0\nПапка: " + made[0].string());
    EXPECT_EQ(dialogs->boxes[0].icon, qln::Icon::Information);
    EXPECT_EQ(dialogs->boxes[0].owner, shell->mainWindow());
    // An export leaves no unsaved work behind.
    EXPECT_FALSE(app->dirty);

    // Cancelling the picker writes nothing.
    QTest::mouseClick(control(111), Qt::LeftButton);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), std::filesystem::directory_iterator()), 1);
    // Still the one box from the first export: cancelling is silent.
    EXPECT_EQ(dialogs->boxes.size(), 1u);
}

TEST_F(DialogsTest, PreviewIsAnOwnedWindowWhileTheMainWindowIsDisabled)
{
    startWithObject({20, 30, 100, 50});
    control<QLineEdit>(125)->setText("0");  // no margin: the crop is the box
    struct Seen {
        bool found = false;
        QString title;
        bool mainEnabled = true;
        bool transientForMain = false;
        QSize picture;
        QPoint picturePlace;
        QRgb corner = 0;
        size_t teethAfterDelete = 0;
    } seen;
    // Queued before the click, because the click blocks in the preview's own event loop and this
    // runs from inside it. Findings go into seen and are checked once the click has returned.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // The preview is recognised as the one visible top-level window that is not the main
            // window.
            if (!top->isVisible() || top == shell->mainWindow()) continue;
            seen.found = true;
            seen.title = top->windowTitle();
            seen.mainEnabled = shell->mainWindow()->isEnabled();
            // windowHandle is null for a widget without a native window, hence the check before it
            // is used.
            seen.transientForMain = top->windowHandle() &&
                                    top->windowHandle()->transientParent() == shell->mainWindow()->windowHandle();
            if (auto* label = top->findChild<QLabel*>()) {
                seen.picture = label->pixmap().size();
                seen.picturePlace = label->pos();
                seen.corner = label->pixmap().toImage().pixel(0, 0);
            }
            // Shortcuts of the main window do not act while the preview is open.
            QTest::keyClick(top, Qt::Key_Delete);
            // Read right after the key press; a shortcut that still acted would have removed the
            // only object and left 0 here.
            seen.teethAfterDelete = app->teeth.size();
            // Ends the preview's loop; without it the click on 132 would never return.
            top->close();
        }
    });
    QTest::mouseClick(control(132), Qt::LeftButton);  // returns once the preview is closed

    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title.toStdString(), "Просмотр");
    EXPECT_FALSE(seen.mainEnabled);
    EXPECT_TRUE(seen.transientForMain);
    EXPECT_EQ(seen.picture, QSize(100, 50));  // shown unscaled
    EXPECT_EQ(seen.picturePlace, QPoint(4, 4));
    // The crop starts at column 20, row 30, so its corner is byte (30 * 200 + 20) * 4 = 24080 of
    // the photo. Bytes are stored blue first, hence the reversed order in qRgb.
    const uint8_t* bgra = &photo.pixels[(static_cast<size_t>(30) * photo.width + 20) * 4];
    EXPECT_EQ(seen.corner & 0xFFFFFF, qRgb(bgra[2], bgra[1], bgra[0]) & 0xFFFFFF);
    EXPECT_EQ(seen.teethAfterDelete, 1u);
    EXPECT_TRUE(shell->mainWindow()->isEnabled());
    EXPECT_TRUE(control(111)->isEnabled());  // the controls keep their own states
    // Enabling the main window again must not switch on a control that was disabled for its own
    // reasons.
    EXPECT_FALSE(control(109)->isEnabled());
}

TEST(SystemDialogs, MessageBoxesShowCaptionTextIconAndButtons)
{
    struct Case {
        qln::Icon icon;
        qln::Buttons buttons;
        QMessageBox::Icon shownIcon;
        QMessageBox::StandardButtons shownButtons;
        QMessageBox::StandardButton pressed;
        qln::Answer answer;
    };
    // The YesNo rows press No once and Yes once, so an answer that ignores the button pressed
    // cannot pass both.
    const Case cases[] = {
        {qln::Icon::Question, qln::Buttons::YesNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::No, qln::Answer::No},
        {qln::Icon::Warning, qln::Buttons::YesNo, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, qln::Answer::Yes},
        {qln::Icon::Error, qln::Buttons::Ok, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, qln::Answer::Ok},
        {qln::Icon::Information, qln::Buttons::Ok, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
         qln::Answer::Ok},
    };
    for (const Case& c : cases) {
        struct Seen {
            QString title, text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QMessageBox::StandardButtons buttons;
        } seen;
        whenModalAppears([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // An unexpected window is closed so that messageBox can return; seen then keeps its
            // defaults and the checks below fail instead of hanging.
            if (!box) {
                modal->close();
                return;
            }
            // Read everything before the click, which ends the dialog.
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            box->button(c.pressed)->click();
        });
        qln::qt::SystemDialogs dialogs;
        // The text carries markup on purpose: it has to reach the box unchanged, neither escaped
        // nor stripped.
        const qln::Answer answer = dialogs.messageBox(nullptr, "Заменить <b>маски</b>?", "Распознавание", c.icon, c.buttons);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen.title.toStdString(), "Распознавание");
        EXPECT_EQ(seen.text.toStdString(), "Заменить <b>маски</b>?");
        EXPECT_EQ(seen.icon, c.shownIcon);
        EXPECT_EQ(seen.buttons, c.shownButtons);
    }
}

TEST(SystemDialogs, NameFiltersShowTheirNamesAndMatchTheirPatterns)
{
    // A filter pairs the name shown to the user with patterns separated by semicolons; the name
    // may itself contain a list in brackets, which must be shown as it is.
    const qln::FileFilter photos{"Фотографии (*.jpg;*.jpeg;*.png)", "*.jpg;*.jpeg;*.png"};
    const qln::FileFilter everything{"Все файлы", "*.*"};
    fixtures::TempDir dir;
    qln::writeImage(dir / "chosen.png", fixtures::photo(10, 10), false, 95);
    QStringList shownFilters;
    QStringList photoPatterns;
    QStringList everyPattern;
    whenModalAppears([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        // The combo box and the file model are children of Qt's own dialog. A native one would not
        // have them, the lists would stay empty and the checks fail.
        if (auto* types = dialog->findChild<QComboBox*>("fileTypeCombo"))
            for (int i = 0; i < types->count(); ++i) shownFilters << types->itemText(i);
        // What the file list is filtered by, for the active filter and for the other.
        if (auto* files = dialog->findChild<QFileSystemModel*>()) {
            photoPatterns = files->nameFilters();
            // Switches to the second filter only to read its patterns, then back, so the dialog is
            // accepted with the filter it opened with.
            dialog->selectNameFilter(dialog->nameFilters().value(1));
            everyPattern = files->nameFilters();
            dialog->selectNameFilter(dialog->nameFilters().value(0));
        }
        dialog->selectFile(qln::qt::fromPath(dir / "chosen.png"));
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        // Queuing it lets this callback return before the dialog starts to close.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    qln::qt::SystemDialogs dialogs;
    const auto chosen = dialogs.openFile(nullptr, {photos, everything});
    EXPECT_EQ(shownFilters, QStringList({"Фотографии (*.jpg;*.jpeg;*.png)", "Все файлы"}));
    EXPECT_EQ(photoPatterns, QStringList({"*.jpg", "*.jpeg", "*.png"}));
    // As a wildcard, *.* would hide names without a dot, so it has to become a plain *.
    EXPECT_EQ(everyPattern, QStringList({"*"}));
    ASSERT_TRUE(chosen.has_value());
    // Compares the files themselves, so a different spelling of the same path still passes.
    EXPECT_TRUE(std::filesystem::equivalent(*chosen, dir / "chosen.png"));
}

TEST(SystemDialogs, FolderPickerIsTitledAndReportsCancellation)
{
    fixtures::TempDir dir;
    QString title;
    whenModalAppears([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        title = dialog->windowTitle();
        // Nothing is selected after this, so accepting picks the folder the dialog stands in.
        dialog->setDirectory(qln::qt::fromPath(dir.path()));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    qln::qt::SystemDialogs dialogs;
    const auto picked = dialogs.pickFolder(nullptr, "Папка экспорта");
    EXPECT_EQ(title.toStdString(), "Папка экспорта");
    ASSERT_TRUE(picked.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(*picked, dir.path()));

    // Closing the window counts as cancelling and must give an empty result, not the folder last
    // shown.
    whenModalAppears([](QWidget* modal) { modal->close(); });
    EXPECT_FALSE(dialogs.pickFolder(nullptr, "Папка экспорта").has_value());
}

}  // namespace
