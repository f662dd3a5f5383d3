// The Windows shell: App served by USER32, COMCTL32, GDI32, SHELL32, the
// common dialogs and COM. Handles are the windows and fonts themselves. The
// two window procedures reach the shell through their windows' user data and
// the App through the shell; the message loop routes every plain key-down of
// the thread's windows through App::onKeyDown first.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/shell.h"

namespace qln::win32 {

// The private message carrying a recognition result: wParam 0, lParam the Result.
inline constexpr UINT resultMessage = WM_APP + 10;

// The DPI a window is drawn at (the system's where the system cannot say).
int32_t windowDpiOf(HWND window);

class Win32Shell final : public Shell {
public:
    // instance and showCommand are those the entry point was given.
    Win32Shell(HINSTANCE instance, int showCommand);
    ~Win32Shell() override;
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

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
    std::optional<std::filesystem::path> openFile(Handle owner, const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> pickFolder(Handle owner, const std::string& title) override;
    void modalPreview(Handle owner, const std::string& title, const Image& picture, Size size) override;
    bool postResult(std::unique_ptr<Result> result) override;
    std::vector<std::unique_ptr<Result>> removeQueuedResults() override;

private:
    static LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK canvasProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT mainMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT canvasMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // True when the key became a command and must not reach its window.
    bool keyBecameCommand(const MSG& message);
    // True for a Space key message that goes down over the canvas (and its
    // repeats and release): no other window may have it.
    bool spaceForPanning(const MSG& message);
    // True for a wheel turn sent to a closed drop-down list while the pointer
    // is elsewhere: it is the canvas's when over it, else nobody's.
    bool wheelKeptFromList(const MSG& message);
    // The drop-down list whose list is open, null when none is.
    HWND openList() const;
    // False for a drop-down list's notification that is no command (yet): a
    // selection moved inside its open list waits for the list to close.
    bool listChoice(HWND list, WORD code);
    // A modal dialog takes the mouse: a drag in progress gives up its capture.
    void beforeModal();
    // The list kind of a control made by createControl, Static for anything else.
    ControlKind kindOf(HWND control) const;
    void stopReceivingResults();
    void forgetWindows();

    HINSTANCE module;
    int showCommand;
    bool comReady = false;
    App* target = nullptr;
    HWND mainWindow = nullptr;
    HWND canvasWindow = nullptr;
    std::vector<std::pair<HWND, ControlKind>> controls;
    std::vector<std::pair<int32_t, HFONT>> fonts;  // GUI fonts made for a DPI, freed by uninitialise
    // The worker posts under this lock; the main window's end clears the receiver under it.
    std::mutex postLock;
    HWND resultReceiver = nullptr;
    bool spaceSwallowed = false;  // the Space bar went down over the canvas and is still held
    HWND lastFocus = nullptr;     // the control that had the focus when the window was deactivated
    HWND droppedList = nullptr;   // the drop-down list whose list is open
    int32_t droppedSelection = -1;  // its selection when it opened
    bool pendingChoice = false;   // its selection moved while open
};

}  // namespace qln::win32
