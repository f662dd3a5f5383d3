// The desktop shell: App served by Qt 6 Widgets. Every window and control of
// the program is a widget named by a handle; their events reach the App event
// functions, and the key-downs of every window pass through App::onKeyDown
// first (an application-wide event filter stands in for the message loop).
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/shell.h"
#include "platform/qt/dialogs.h"

class QApplication;
class QTranslator;

namespace qln::qt {

class KeyFilter;
class MainWindow;

class QtShell final : public Shell {
public:
    // argc and argv must outlive the shell (Qt keeps them). dialogs answers
    // every message box and file dialog; the system's when not given.
    QtShell(int& argc, char** argv, std::unique_ptr<Dialogs> dialogs = nullptr);
    ~QtShell() override;
    QtShell(const QtShell&) = delete;
    QtShell& operator=(const QtShell&) = delete;

    // ----- for the tests and the benchmarks -----
    // models/ and demo/ are looked up here instead of beside the executable.
    void setProgramFolder(std::filesystem::path folder) { programFolderOverride = std::move(folder); }
    QWidget* widget(Handle handle) const;
    // The control created with this id, null when there is none.
    QWidget* control(int32_t id) const;
    QWidget* mainWindow() const;
    QWidget* canvasWidget() const;
    Handle handleOf(const QWidget* widget) const;

    // ----- for the shell's own widgets -----
    // Runs an App event function; false when there is no App or it failed.
    template <typename Event>
    bool deliver(Event event)
    {
        if (!target) return false;
        try {
            return event(*target);
        } catch (...) {
            return false;
        }
    }
    QFont fontOf(Handle font) const;
    // True while no modal dialog or preview runs its own loop: only then do
    // keys become commands and the main window accepts a close request.
    bool inMainLoop() const { return modalDepth == 0; }
    bool spaceHeld() const { return spaceDown; }
    void setSpaceHeld(bool held) { spaceDown = held; }
    bool acceptsFiles() const { return dropsAccepted; }
    // The main window's close box: the close sequence, or the default (destroy) when it failed.
    void closeRequested();
    // Ends any explicit mouse grab (a dialog opens, the application lost the
    // activation) and tells the App that the canvas lost it.
    void dropMouseGrab();

    // ----- Shell -----
    bool initialise() override;
    void uninitialise() override;
    std::filesystem::path programFolder() override;
    std::vector<std::filesystem::path> commandLineFiles() override;
    Handle instance() override;
    Handle createMainWindow(App& target, const std::string& title, Size size) override;
    void show(Handle window) override;
    void runLoop() override;
    void quit(int32_t code) override;
    void destroyWindow(Handle window) override;
    void acceptFiles(Handle window) override;
    Handle createCanvas(Handle window) override;
    Handle createControl(Handle parent, const ControlSpec& request) override;
    Handle guiFont(int32_t dpi) override;
    int32_t windowDpi(Handle window) override;
    int32_t displayDpi() override;
    void setFont(Handle control, Handle font) override;
    void move(Handle control, Rect place) override;
    Size clientSize(Handle window) override;
    void setText(Handle control, const std::string& text) override;
    std::string text(Handle control) override;
    void limitText(Handle control, int32_t characters) override;
    void setCheck(Handle control, CheckState state) override;
    CheckState check(Handle control) override;
    void enable(Handle control, bool enabled) override;
    bool isEnabled(Handle control) override;
    void addItem(Handle list, const std::string& text) override;
    void clearItems(Handle list) override;
    void setSelection(Handle list, int32_t index) override;
    int32_t selection(Handle list) override;
    void setItemHeight(Handle list, bool field, int32_t height) override;
    void setListWidth(Handle list, int32_t width) override;
    void invalidate(Handle window) override;
    void captureMouse(Handle window) override;
    void releaseMouse() override;
    void setFocus(Handle window) override;
    Handle focus() override;
    Answer messageBox(Handle owner, const std::string& text, const std::string& caption, Icon icon,
                      Buttons buttons) override;
    std::optional<std::filesystem::path> openFile(Handle owner,
                                                  const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> pickFolder(Handle owner, const std::string& title) override;
    void modalPreview(Handle owner, const std::string& title, const Image& picture, Size size) override;
    bool postResult(std::unique_ptr<Result> result) override;
    std::vector<std::unique_ptr<Result>> removeQueuedResults() override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        int32_t id = 0;
    };
    // Counts a modal loop for as long as it lives and ends any mouse grab first,
    // so that the dialog can be used with the mouse.
    class ModalScope;

    Handle add(QWidget* widget, int32_t id);
    // The owner for a dialog: a disabled window would disable its dialog too.
    QWidget* dialogOwner(Handle owner) const;
    void removeKeyFilter();
    // Deletes the main window with everything in it and forgets the App.
    void discardWindows();

    int& argc;
    char** argv;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<QApplication> ownApplication;  // null when the application object was there before
    KeyFilter* keyFilter = nullptr;
    std::unique_ptr<QTranslator> translator;
    App* target = nullptr;
    std::optional<std::filesystem::path> programFolderOverride;
    std::vector<Entry> entries;  // handle n is entries[n - 1]
    std::vector<QFont> fonts;    // handle fontBase + n is fonts[n]
    QPointer<MainWindow> main;
    Handle mainHandle{};
    Handle canvasHandle{};
    QPointer<QWidget> grabbed;
    int modalDepth = 0;
    bool spaceDown = false;
    bool dropsAccepted = false;
    bool quitRequested = false;
    // The worker posts under this lock; the window's end clears the receiver under it.
    std::mutex postLock;
    QObject* resultReceiver = nullptr;

    static constexpr std::uintptr_t fontBase = 0x40000000;
};

}  // namespace qln::qt
