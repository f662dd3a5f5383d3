// The Qt shell with scripted dialogs and a temporary program folder, started
// the way the program starts, on the offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_shell.h"

namespace qtfixture {

// Answers the dialogs from a script and records what was asked.
class ScriptedDialogs : public qln::qt::Dialogs {
public:
    struct Box {
        QWidget* owner = nullptr;
        std::string text;
        std::string caption;
        qln::Icon icon = qln::Icon::None;
        qln::Buttons buttons = qln::Buttons::Ok;
    };

    std::deque<qln::Answer> answers;  // Yes/No answers, first first; No when none is left
    std::deque<std::optional<std::filesystem::path>> files;    // open-file results; empty: cancelled
    std::deque<std::optional<std::filesystem::path>> folders;  // folder-picker results
    std::vector<Box> boxes;
    std::vector<std::vector<qln::FileFilter>> fileFilters;
    std::vector<std::string> folderTitles;
    // Runs while each dialog is open, where a real dialog's own event loop
    // would go on delivering the program's events.
    std::function<void()> whileOpen;

    qln::Answer messageBox(QWidget* owner, const std::string& text, const std::string& caption, qln::Icon icon,
                           qln::Buttons buttons) override
    {
        boxes.push_back({owner, text, caption, icon, buttons});
        if (whileOpen) whileOpen();
        if (buttons == qln::Buttons::Ok) return qln::Answer::Ok;
        if (answers.empty()) return qln::Answer::No;
        const qln::Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> openFile(QWidget*, const std::vector<qln::FileFilter>& filters) override
    {
        fileFilters.push_back(filters);
        if (whileOpen) whileOpen();
        if (files.empty()) return std::nullopt;
        auto chosen = files.front();
        files.pop_front();
        return chosen;
    }
    std::optional<std::filesystem::path> pickFolder(QWidget*, const std::string& title) override
    {
        folderTitles.push_back(title);
        if (whileOpen) whileOpen();
        if (folders.empty()) return std::nullopt;
        auto chosen = folders.front();
        folders.pop_front();
        return chosen;
    }
};

inline std::vector<std::string> boxTexts(const ScriptedDialogs& dialogs)
{
    std::vector<std::string> texts;
    for (const auto& box : dialogs.boxes) texts.push_back(box.text);
    return texts;
}

// Ten demo photos (and the marker) in folder/demo, each of its own size.
inline void writeDemoSet(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "demo" / "images");
    fixtures::writeBytes(folder / "demo" / "manifest.json", "{}\n");
    for (int number = 1; number <= 10; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "demo-%03d.jpg", number);
        qln::writeImage(folder / "demo" / "images" / name, fixtures::photo(200 + number * 10, 150), true, 95);
    }
}

class QtShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        shell = std::make_unique<qln::qt::QtShell>(argc, argv, std::move(scripted));
        ASSERT_TRUE(shell->initialise());
        shell->setProgramFolder(dir.path());
    }

    void TearDown() override
    {
        if (app && app->worker.joinable()) app->worker.join();
        shell->uninitialise();
        app.reset();
        shell.reset();
    }

    // Creates the App and its main window as the program does, shows it and
    // makes it the active window.
    void start()
    {
        app = std::make_unique<App>(*shell);
        app->instance = shell->instance();
        app->baseDir = shell->programFolder();
        window = shell->createMainWindow(*app, App::windowTitle, App::windowSize);
        ASSERT_NE(window, qln::Handle::none);
        shell->show(window);
        QWidget* main = shell->mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        settle();
    }

    // Delivers every pending event (queued commands, posted results, repaints).
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    template <typename Widget = QWidget>
    Widget* control(int32_t id) const
    {
        auto* found = qobject_cast<Widget*>(shell->control(id));
        EXPECT_NE(found, nullptr) << "control " << id;
        return found;
    }

    QWidget* canvas() const { return shell->canvasWidget(); }

    // Sets the main window's client size.
    void resizeClient(int width, int height)
    {
        shell->mainWindow()->resize(width, height);
        settle();
    }

    // Opens a photo file through Ctrl+O and the scripted dialog.
    void openPhoto(const std::filesystem::path& path)
    {
        dialogs->files.push_back(path);
        QTest::keyClick(canvas(), Qt::Key_O, Qt::ControlModifier);
        settle();
    }

    // The canvas point at the centre of image pixel (x, y).
    QPoint canvasPoint(int x, int y) const
    {
        return QPoint(static_cast<int>(std::floor(app->offsetX + app->zoom * (x + 0.5))),
                      static_cast<int>(std::floor(app->offsetY + app->zoom * (y + 0.5))));
    }

    // A mouse event sent as the window system would send it to the canvas.
    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF local(at);
        QMouseEvent event(type, local, canvas()->mapToGlobal(local), button, held, modifiers);
        QApplication::sendEvent(canvas(), &event);
    }
    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, button, at, button, modifiers);
    }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonRelease, button, at, Qt::NoButton);
    }
    void moveTo(QPoint at, Qt::MouseButtons held) { mouse(QEvent::MouseMove, Qt::NoButton, at, held); }

    int argc = 1;
    char name[8] = "test_qt";
    char* argv[2] = {name, nullptr};
    fixtures::TempDir dir;
    ScriptedDialogs* dialogs = nullptr;  // owned by the shell
    std::unique_ptr<qln::qt::QtShell> shell;
    std::unique_ptr<App> app;
    qln::Handle window{};
};

}  // namespace qtfixture
