// Smoke test of the real Windows program, run as a user would run it: starts
// quillon.exe, waits for its main window to be painted, opens demo photo 1,
// runs "Найти зубы", exports into a fresh folder chosen in the program's own
// folder dialog, and closes the window. The program is driven from outside
// only, through its windows: control commands as its buttons and lists send
// them, keys through its message loop, the dialogs answered by finding them
// and filling them in. Nothing in the program knows it is being tested.
//
//   quillon-smoke [path of quillon.exe]     (default: beside this program)
//
// Prints the figures it measured; exit code 0 when every check held.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int demoPicker = 119;
constexpr int findTeeth = 101;
constexpr int objectList = 112;
constexpr int exportButton = 111;
constexpr int statusLine = 130;
constexpr int openButton = 100;
constexpr int referenceBox = 120;
constexpr int previewButton = 132;
constexpr int fitButton = 128;
constexpr int rectangleTool = 102;
constexpr int selectTool = 107;
constexpr int undoButton = 108;
constexpr int removeButton = 110;

const std::wstring windowTitle = L"Quillon 0.4.2-preview - экспериментальная сборка";
const std::wstring messageCaption = L"Quillon";
const std::wstring exportCaption = L"Экспорт";
const std::wstring folderCaption = L"Папка экспорта";
const std::wstring previewTitle = L"Просмотр";
const std::wstring recognitionCaption = L"Распознавание";

std::string utf8(const std::wstring& text)
{
    if (text.empty()) return {};
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), needed, nullptr,
                        nullptr);
    return bytes;
}

std::wstring windowText(HWND window)
{
    if (!window) return {};
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(window, text.data(), length + 1))));
    return text;
}

std::wstring className(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

// The program under test and its windows.
class Program {
public:
    // argument, when given, is quoted onto the command line.
    Program(const std::filesystem::path& executable, const std::filesystem::path& workingFolder,
            const std::filesystem::path& argument = {})
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + executable.wstring() + L"\"";
        if (!argument.empty()) commandLine += L" \"" + argument.wstring() + L"\"";
        if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            workingFolder.c_str(), &startup, &process))
            fail("cannot start " + utf8(executable.wstring()) + " (error " + std::to_string(GetLastError()) + ")");
        started = Clock::now();
    }
    ~Program()
    {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Clock::time_point started;

    bool ours(HWND window) const
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        return owner == process.dwProcessId;
    }
    bool running() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    // GDI objects the program holds; 0 where the system does not count them (Wine).
    DWORD gdiObjects() const { return GetGuiResources(process.hProcess, GR_GDIOBJECTS); }

    // The visible top-level windows of the program with this class (and caption, when given).
    std::vector<HWND> windows(const std::wstring& windowClass, const std::wstring* caption = nullptr) const
    {
        struct Search {
            const Program* program;
            const std::wstring* windowClass;
            const std::wstring* caption;
            std::vector<HWND> found;
        } search{this, &windowClass, caption, {}};
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(context);
                if (s.program->ours(window) && IsWindowVisible(window) && className(window) == *s.windowClass &&
                    (!s.caption || windowText(window) == *s.caption))
                    s.found.push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // The exit code once the program has ended within the time given.
    std::optional<DWORD> exitCode(std::chrono::milliseconds within) const
    {
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(within.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process{};
};

// Every text a dialog shows (message boxes keep theirs in static controls).
std::wstring dialogText(HWND dialog)
{
    std::wstring text;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM context) -> BOOL {
            if (className(child) == L"Static") {
                const std::wstring shown = windowText(child);
                if (!shown.empty()) {
                    auto& all = *reinterpret_cast<std::wstring*>(context);
                    if (!all.empty()) all += L" | ";
                    all += shown;
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// A dialog the current step did not expect ends the test with its text.
void noDialog(const Program& program, const char* step)
{
    for (HWND dialog : program.windows(L"#32770"))
        fail(std::string(step) + ": unexpected dialog \"" + utf8(windowText(dialog)) + "\": " +
             utf8(dialogText(dialog)));
}

// Polls until ready gives true; checks that the program still runs and shows no dialog meanwhile.
void waitFor(const Program& program, const char* step, std::chrono::seconds limit, const std::function<bool()>& ready,
             bool dialogsAllowed = false)
{
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
        if (!program.running()) {
            if (ready()) break;  // it ended just now, as it should have
            fail(std::string(step) + ": the program ended");
        }
        if (!dialogsAllowed) noDialog(program, step);
        if (Clock::now() > deadline) fail(std::string(step) + ": nothing happened within " +
                                          std::to_string(limit.count()) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The program's dialog with this caption; any dialog of the program when caption is null.
HWND waitForDialog(const Program& program, const char* step, const std::wstring* caption)
{
    HWND found = nullptr;
    waitFor(
        program, step, std::chrono::seconds(60),
        [&] {
            const std::vector<HWND> dialogs = program.windows(L"#32770", caption);
            found = dialogs.empty() ? nullptr : dialogs.front();
            return found != nullptr;
        },
        true);
    return found;
}

// What a click on a dialog's button sends; returns once the dialog has closed.
void pressButton(const Program& program, const char* step, HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    waitFor(
        program, step, std::chrono::seconds(30), [&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); },
        true);
}

// What a click on one of the main window's controls sends it.
void sendCommand(HWND main, int id, int code)
{
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(main, id)));
}

// A key pressed while the window has the focus, without Ctrl.
void pressKey(HWND window, WPARAM key)
{
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    PostMessageW(window, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageW(window, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (1LL << 30) | (1LL << 31));
}

// The name field of the open-file dialog and of the folder dialog.
HWND nameFieldOf(HWND dialog)
{
    struct Search {
        HWND preferred = nullptr;
        HWND first = nullptr;
    } search;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            if (className(child) != L"Edit" || !IsWindowVisible(child)) return TRUE;
            if (!s.first) s.first = child;
            const HWND parent = GetParent(child);
            // 1152 is the name field of the dialog Wine draws; Windows puts its
            // field into the combo box 1148.
            if (GetDlgCtrlID(child) == 1152 || (parent && GetDlgCtrlID(parent) == 1148)) s.preferred = child;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.preferred ? search.preferred : search.first;
}

int listCount(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)); }

// The zoom in per cent that the status line shows, -1 when it shows none.
int shownZoom(const std::wstring& status)
{
    const std::wstring::size_type at = status.find(L"Масштаб ");
    if (at == std::wstring::npos) return -1;
    return std::stoi(status.substr(at + 8));
}

// The window that holds the mouse capture in the program's interface thread.
HWND captureOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndCapture;
}

// The window with the keyboard focus in the program's interface thread.
HWND focusOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// A key pressed on the real keyboard of the session.
void typeKey(WORD key)
{
    INPUT keys[2] = {};
    for (INPUT& one : keys) {
        one.type = INPUT_KEYBOARD;
        one.ki.wVk = key;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

// A left click of the real mouse in the middle of a window, once the pointer is over it.
void clickOn(HWND window)
{
    RECT area{};
    GetWindowRect(window, &area);
    const POINT middle{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        SetCursorPos(middle.x, middle.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (WindowFromPoint(middle) != window && Clock::now() < deadline);
    POINT at{};
    GetCursorPos(&at);
    if (WindowFromPoint(at) != window) fail("the pointer does not get over the button to click");
    INPUT buttons[2] = {};
    buttons[0].type = buttons[1].type = INPUT_MOUSE;
    buttons[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    buttons[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, buttons, sizeof(INPUT));
}

// The real pointer moved to a client point of a window, once it is there.
void pointAt(HWND window, POINT client)
{
    POINT at = client;
    ClientToScreen(window, &at);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        SetCursorPos(at.x, at.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (WindowFromPoint(at) != window && Clock::now() < deadline);
    if (WindowFromPoint(at) != window) fail("the pointer does not get over the " + utf8(className(window)) + " window");
}

// A button of the real mouse pressed or released where the pointer is.
void mouseButton(DWORD flags)
{
    INPUT button{};
    button.type = INPUT_MOUSE;
    button.mi.dwFlags = flags;
    SendInput(1, &button, sizeof(INPUT));
}

// Ctrl and a letter pressed on the real keyboard of the session.
void pressControlWith(WORD key)
{
    INPUT keys[4] = {};
    const WORD order[4] = {VK_CONTROL, key, key, VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = order[i];
        keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    SendInput(4, keys, sizeof(INPUT));
}

void check(bool holds, const std::string& what)
{
    if (!holds) fail(what);
}

int run(const std::filesystem::path& executable)
{
    std::error_code error;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / (L"quillon-smoke-" + std::to_wstring(GetCurrentProcessId()));
    // The export goes into a folder with a Cyrillic name and a space.
    const std::filesystem::path exportParent = scratch / L"Пациенты" / L"Иванов И.И";
    std::filesystem::remove_all(scratch, error);
    std::filesystem::create_directories(exportParent, error);
    if (error) fail("cannot create " + utf8(exportParent.wstring()));

    Program program(executable, scratch);

    // ----- start and first paint -----
    HWND main = nullptr;
    HWND canvas = nullptr;
    waitFor(program, "start", std::chrono::seconds(120), [&] {
        const std::vector<HWND> found = program.windows(L"QLNWindow");
        if (found.empty()) return false;
        main = found.front();
        canvas = FindWindowExW(main, nullptr, L"QLNCanvas", nullptr);
        return canvas && IsWindowVisible(canvas);
    });
    const long long shownAfter = millisecondsSince(program.started);
    // Painted: nothing of the canvas waits for painting and its corner shows the
    // background of a canvas without a photo.
    COLORREF corner = CLR_INVALID;
    bool waiting = true;
    try {
        waitFor(program, "first paint", std::chrono::seconds(60), [&] {
            waiting = GetUpdateRect(canvas, nullptr, FALSE) != FALSE;
            if (waiting) return false;
            // Read from the screen: another process's window context has no pixels to read.
            POINT inside{2, 2};
            ClientToScreen(canvas, &inside);
            const HDC screen = GetDC(nullptr);
            if (!screen) return false;
            corner = GetPixel(screen, inside.x, inside.y);
            ReleaseDC(nullptr, screen);
            return corner == RGB(38, 49, 59);
        });
    } catch (const Failure& failure) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "0x%06lX", static_cast<unsigned long>(corner));
        fail(failure.what + (waiting ? " (the canvas still waits for painting)" : " (its corner shows ") +
             (waiting ? std::string() : std::string(shown) + ")"));
    }
    const long long paintedAfter = millisecondsSince(program.started);
    std::printf("main window shown after %lld ms, canvas first painted after %lld ms\n", shownAfter, paintedAfter);

    check(windowText(main) == windowTitle, "main window title is \"" + utf8(windowText(main)) + "\"");
    // The program's own icon in its file, for Explorer (its window class's icon is
    // checked inside the process by quillon-drop-test: another process cannot read it under Wine).
    check(ExtractIconExW(executable.c_str(), -1, nullptr, nullptr, 0) >= 1, "quillon.exe carries no icon");
    // Its version information (Properties, Details), for it and the batch tool beside it.
    for (const wchar_t* program : {L"quillon.exe", L"quillon-batch.exe"}) {
        const std::wstring file = (executable.parent_path() / program).wstring();
        std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), nullptr));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        const bool read = !info.empty() && GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()) &&
                          VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
        check(read, utf8(program) + " carries no version information");
        check(fixed->dwFileVersionMS == MAKELONG(QLN_VERSION_MINOR, QLN_VERSION_MAJOR) &&
                  fixed->dwFileVersionLS == MAKELONG(0, QLN_VERSION_PATCH),
              utf8(program) + "'s version information is not the project's version");
        wchar_t* product = nullptr;
        check(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName", reinterpret_cast<void**>(&product),
                             &length) && product && std::wstring(product) == L"Quillon",
              utf8(program) + " names no product Quillon");
    }
    const HWND status = GetDlgItem(main, statusLine);
    check(windowText(status) == L"Откройте JPG или PNG", "status line at start: " + utf8(windowText(status)));
    RECT frame{};
    GetWindowRect(main, &frame);
    std::printf("main window %ld x %ld, title \"%s\"\n", frame.right - frame.left, frame.bottom - frame.top,
                utf8(windowText(main)).c_str());

    // ----- a photo whose path is Cyrillic, through the open-file dialog -----
    const std::filesystem::path photo = scratch / L"Пациенты" / L"Иванов" / L"снимок 1.jpg";
    std::filesystem::create_directories(photo.parent_path(), error);
    std::filesystem::copy_file(executable.parent_path() / L"demo" / L"images" / L"demo-002.jpg", photo, error);
    if (error) fail("cannot copy demo photo 2 to " + utf8(photo.wstring()));
    auto step = Clock::now();
    sendCommand(main, openButton, BN_CLICKED);
    const HWND opening = waitForDialog(program, "open dialog", nullptr);
    const HWND fileField = nameFieldOf(opening);
    check(fileField != nullptr, "the open dialog has no name field");
    SendMessageW(fileField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(photo.c_str()));
    pressButton(program, "open dialog (the file was not taken)", opening, IDOK);
    waitFor(program, "open photo", std::chrono::seconds(60),
            [&] { return windowText(status).find(L" px | Объектов: 0 | Масштаб ") != std::wstring::npos; });
    std::printf("photo \"%s\" open after %lld ms: %s\n", utf8(photo.wstring()).c_str(), millisecondsSince(step),
                utf8(windowText(status)).c_str());
    check(!IsWindowEnabled(GetDlgItem(main, referenceBox)), "\"Эталон\" is enabled for a photo outside the demo set");

    // ----- demo photo 1 from the picker -----
    const HWND picker = GetDlgItem(main, demoPicker);
    check(picker && IsWindowEnabled(picker), "the demo picker is missing or disabled (demo/ not beside the program?)");
    step = Clock::now();
    const std::wstring before = windowText(status);
    SendMessageW(picker, CB_SETCURSEL, 0, 0);
    sendCommand(main, demoPicker, CBN_SELCHANGE);
    waitFor(program, "demo photo", std::chrono::seconds(60), [&] {
        const std::wstring now = windowText(status);
        return IsWindowEnabled(GetDlgItem(main, referenceBox)) && now != before &&
               now.find(L" px | Объектов: 0 | Масштаб ") != std::wstring::npos;
    });
    std::printf("demo photo 1 open after %lld ms: %s\n", millisecondsSince(step), utf8(windowText(status)).c_str());
    const HWND run = GetDlgItem(main, findTeeth);
    check(IsWindowEnabled(run), "\"Найти зубы\" stays disabled with a photo open");

    // ----- the wheel zooms at the cursor, one notch in and one out -----
    const int fitted = shownZoom(windowText(status));
    RECT canvasArea{};
    GetClientRect(canvas, &canvasArea);
    POINT centre{canvasArea.right / 2, canvasArea.bottom / 2};
    POINT onScreen = centre;
    ClientToScreen(canvas, &onScreen);
    PostMessageW(canvas, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(onScreen.x, onScreen.y));
    waitFor(program, "wheel", std::chrono::seconds(30), [&] { return shownZoom(windowText(status)) != fitted; });
    const int zoomed = shownZoom(windowText(status));
    // The status line truncates: the new zoom lies within 1.15 times the shown one and the next.
    check(zoomed >= fitted * 115 / 100 && zoomed <= (fitted + 1) * 115 / 100 + 1,
          "one wheel notch took the zoom from " + std::to_string(fitted) + "% to " + std::to_string(zoomed) + "%");
    PostMessageW(canvas, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                 MAKELPARAM(onScreen.x, onScreen.y));
    waitFor(program, "wheel back", std::chrono::seconds(30), [&] { return shownZoom(windowText(status)) == fitted; });
    std::printf("wheel: %d%% -> %d%% -> %d%%\n", fitted, zoomed, fitted);
    // The wheel that goes to the demo picker (the focused window after a
    // choice) with the pointer over the canvas zooms the canvas and chooses no photo.
    PostMessageW(picker, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                 MAKELPARAM(onScreen.x, onScreen.y));
    waitFor(program, "wheel sent to the closed picker", std::chrono::seconds(30),
            [&] { return shownZoom(windowText(status)) != fitted || SendMessageW(picker, CB_GETCURSEL, 0, 0) != 0; });
    check(SendMessageW(picker, CB_GETCURSEL, 0, 0) == 0 && windowText(status).rfind(L"3000 × 2000 px", 0) == 0,
          "the wheel over the canvas changed the closed demo picker's choice: " + utf8(windowText(status)));
    check(shownZoom(windowText(status)) < fitted, "the wheel over the canvas sent to the picker did not zoom out");
    std::printf("wheel sent to the closed demo picker over the canvas: zoom %d%%, demo photo 1 kept\n",
                shownZoom(windowText(status)));
    // ----- the open demo list keeps its keys -----
    // Arrow keys move its selection without loading anything; Esc closes it
    // (no "Отмена") with the choice it had; Enter loads the photo chosen.
    const auto openPicker = [&] {
        SetForegroundWindow(main);
        clickOn(picker);
        waitFor(program, "the demo list opens", std::chrono::seconds(30),
                [&] { return SendMessageW(picker, CB_GETDROPPEDSTATE, 0, 0) != 0; });
    };
    const auto settleProgram = [&] {
        SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 10000, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 10000, nullptr);
    };
    const std::wstring demoOne = windowText(status);
    openPicker();
    typeKey(VK_DOWN);
    typeKey(VK_DOWN);
    settleProgram();
    noDialog(program, "arrow keys in the open demo list");
    check(windowText(status) == demoOne, "arrow keys in the open demo list loaded a photo: " + utf8(windowText(status)));
    typeKey(VK_ESCAPE);
    waitFor(program, "Esc closes the demo list", std::chrono::seconds(30),
            [&] { return SendMessageW(picker, CB_GETDROPPEDSTATE, 0, 0) == 0; });
    settleProgram();
    check(windowText(status) == demoOne, "Esc on the open demo list: " + utf8(windowText(status)));
    check(SendMessageW(picker, CB_GETCURSEL, 0, 0) == 0, "Esc on the open demo list left another choice shown");
    openPicker();
    typeKey(VK_DOWN);
    typeKey(VK_RETURN);
    waitFor(program, "Enter in the open demo list", std::chrono::seconds(60),
            [&] { return windowText(status).rfind(L"2400 × 1600 px", 0) == 0; });
    check(SendMessageW(picker, CB_GETCURSEL, 0, 0) == 1, "the demo picker does not name demo photo 2");
    std::printf("open demo list: arrows load nothing, Esc closes it, Enter loads demo photo 2\n");
    SendMessageW(picker, CB_SETCURSEL, 0, 0);
    sendCommand(main, demoPicker, CBN_SELCHANGE);
    waitFor(program, "demo photo 1 again", std::chrono::seconds(60),
            [&] { return windowText(status).rfind(L"3000 × 2000 px", 0) == 0; });

    // The status line keeps its zoom text after fitting; the view is the fitted one again.
    sendCommand(main, fitButton, BN_CLICKED);

    // ----- "Рамка": a drag holds the mouse capture and segments one tooth -----
    // The photo is fitted and centred; the rectangle covers the tooth left of
    // the middle of demo photo 1, given in photo pixels around its centre.
    const HWND list = GetDlgItem(main, objectList);
    const double zoom = fitted / 100.0;
    const auto toCanvas = [&](int dx, int dy) {
        return POINT{centre.x + static_cast<int>(dx * zoom), centre.y + static_cast<int>(dy * zoom)};
    };
    const POINT from = toCanvas(-380, -300);
    const POINT to = toCanvas(-10, 220);
    // With the real mouse: a move that says no button is held ends a drag.
    sendCommand(main, rectangleTool, BN_CLICKED);
    SetForegroundWindow(main);
    pointAt(canvas, from);
    mouseButton(MOUSEEVENTF_LEFTDOWN);
    waitFor(program, "rectangle drag", std::chrono::seconds(30), [&] { return captureOf(main) == canvas; });
    pointAt(canvas, to);
    mouseButton(MOUSEEVENTF_LEFTUP);
    waitFor(program, "rectangle", std::chrono::seconds(120),
            [&] { return listCount(list) == 1 && captureOf(main) == nullptr; });
    std::printf("rectangle: %s\n", utf8(windowText(status)).c_str());
    sendCommand(main, selectTool, BN_CLICKED);
    // Undone, the photo has no object again: the run below asks nothing.
    sendCommand(main, undoButton, BN_CLICKED);
    waitFor(program, "undo", std::chrono::seconds(30), [&] { return listCount(list) == 0; });

    // ----- "Найти зубы" clicked with the mouse -----
    step = Clock::now();
    SetForegroundWindow(main);
    clickOn(run);
    try {
        waitFor(program, "recognition", std::chrono::seconds(300), [&] {
            return windowText(status).rfind(L"Предложения", 0) == 0 && listCount(list) > 0 && IsWindowEnabled(run);
        });
    } catch (const Failure& failure) {
        fail(failure.what + " (status \"" + utf8(windowText(status)) + "\", " + std::to_string(listCount(list)) +
             " objects, \"Найти зубы\" " + (IsWindowEnabled(run) ? "enabled)" : "disabled)"));
    }
    const int found = listCount(list);
    std::printf("recognition gave %d objects after %lld ms: %s\n", found, millisecondsSince(step),
                utf8(windowText(status)).c_str());

    // ----- keys through the program's message loop -----
    // The button clicked was disabled while the run lasted: the keyboard still
    // reaches the program's shortcuts.
    typeKey(VK_ESCAPE);
    waitFor(program, "Esc on the keyboard after the run", std::chrono::seconds(30),
            [&] { return windowText(status) == L"Отменено; результат обработки будет отброшен."; });
    int kept = found;
    if (found >= 2) {
        // Delete with the focus outside the number fields removes the selected object.
        pressKey(list, VK_DELETE);
        waitFor(program, "Delete", std::chrono::seconds(30), [&] { return listCount(list) == found - 1; });
        // Ctrl+Z on the keyboard brings it back, Ctrl+Y deletes it again.
        pressControlWith('Z');
        waitFor(program, "Ctrl+Z", std::chrono::seconds(30), [&] { return listCount(list) == found; });
        pressControlWith('Y');
        waitFor(program, "Ctrl+Y", std::chrono::seconds(30), [&] { return listCount(list) == found - 1; });
        kept = found - 1;
    }


    // ----- Space over the canvas pans, even with a push button focused -----
    // A click on "Удалить" leaves the focus on it; Space held over the canvas
    // must start a pan on the next press there, and its release fire nothing.
    if (kept >= 2) {
        const HWND remove = GetDlgItem(main, removeButton);
        SetForegroundWindow(main);
        clickOn(remove);
        waitFor(program, "\"Удалить\" clicked", std::chrono::seconds(30), [&] { return listCount(list) == kept - 1; });
        kept -= 1;
        pointAt(canvas, {canvasArea.right / 3, canvasArea.bottom / 3});
        INPUT input[2] = {};
        input[0].type = INPUT_KEYBOARD;
        input[0].ki.wVk = VK_SPACE;
        input[1].type = INPUT_MOUSE;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        SendInput(2, input, sizeof(INPUT));
        HWND holder = nullptr;
        waitFor(program, "Space + press over the canvas", std::chrono::seconds(30), [&] {
            holder = captureOf(main);
            return holder != nullptr;
        });
        check(holder == canvas, "Space + press over the canvas: the mouse went to a window of class " +
                                    utf8(className(holder)) + " instead of the canvas");
        input[0].ki.dwFlags = KEYEVENTF_KEYUP;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, input, sizeof(INPUT));
        waitFor(program, "the pan's release", std::chrono::seconds(30), [&] { return captureOf(main) == nullptr; });
        // Messages sent after the release come back only once it has been handled.
        SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 10000, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        check(listCount(list) == kept, "releasing Space over the canvas fired \"Удалить\": " +
                                           std::to_string(listCount(list)) + " objects instead of " +
                                           std::to_string(kept));
        std::printf("Space + drag over the canvas with \"Удалить\" focused: a pan, nothing deleted\n");

        // Tab goes on from "Удалить" to the next tab stop, as the controls were created.
        check(focusOf(main) == remove, "\"Удалить\" lost the focus");
        const HWND nextStop = GetNextDlgTabItem(main, remove, FALSE);
        check(nextStop && nextStop != remove, "no tab stop after \"Удалить\"");
        typeKey(VK_TAB);
        waitFor(program, "Tab", std::chrono::seconds(30), [&] { return focusOf(main) == nextStop; });
        std::printf("Tab: from \"Удалить\" to \"%s\"\n", utf8(windowText(nextStop)).c_str());
    }

    // ----- a second run asks before it replaces the objects -----
    clickOn(run);
    const HWND replace = waitForDialog(program, "recognition question", &recognitionCaption);
    check(dialogText(replace).find(L"Заменить текущие маски") != std::wstring::npos,
          "recognition question: " + utf8(dialogText(replace)));
    pressButton(program, "recognition question", replace, IDNO);
    waitFor(program, "kept objects", std::chrono::seconds(30),
            [&] { return IsWindowEnabled(main) && listCount(list) == kept; });
    // The button clicked has the focus again once the question has closed.
    waitFor(program, "the focus back on \"Найти зубы\"", std::chrono::seconds(30),
            [&] { return focusOf(main) == run; });

    // ----- the preview of the selected object: modal, with its picture -----
    // Closed with the mouse on its close box, with Esc, or as the system closes it.
    enum class Closing { CloseBox, Escape, Message };
    const auto showPreview = [&](Closing closing) {
        sendCommand(main, previewButton, BN_CLICKED);
        HWND preview = nullptr;
        HWND picture = nullptr;
        waitFor(program, "preview with its picture", std::chrono::seconds(30), [&] {
            const std::vector<HWND> found = program.windows(L"QLNPreview", &previewTitle);
            preview = found.empty() ? nullptr : found.front();
            picture = preview ? FindWindowExW(preview, nullptr, L"Static", nullptr) : nullptr;
            return picture && SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
        });
        RECT shown{};
        GetClientRect(picture, &shown);
        check(shown.right > 0 && shown.right <= 460 && shown.bottom > 0 && shown.bottom <= 420,
              "preview picture of " + std::to_string(shown.right) + " x " + std::to_string(shown.bottom));
        check(!IsWindowEnabled(main), "the main window stays enabled while the preview is open");
        check((GetWindowLongW(preview, GWL_STYLE) & WS_MINIMIZEBOX) == 0, "the preview can be minimised");
        if (closing == Closing::CloseBox) {
            // The point of the title bar that answers as the close box.
            RECT frame{};
            GetWindowRect(preview, &frame);
            POINT box{-1, -1};
            for (int y = frame.top; y < frame.top + 40 && box.x < 0; ++y)
                for (int x = frame.right - 1; x > frame.right - 80 && box.x < 0; --x)
                    if (SendMessageW(preview, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) box = {x, y};
            check(box.x >= 0, "no point of the preview's title bar answers as its close box");
            SetForegroundWindow(preview);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            do {
                SetCursorPos(box.x, box.y);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } while (WindowFromPoint(box) != preview && Clock::now() < deadline);
            mouseButton(MOUSEEVENTF_LEFTDOWN);
            mouseButton(MOUSEEVENTF_LEFTUP);
        } else if (closing == Closing::Escape) {
            SetForegroundWindow(preview);
            typeKey(VK_ESCAPE);
        } else {
            PostMessageW(preview, WM_CLOSE, 0, 0);
        }
        waitFor(program, "closing the preview", std::chrono::seconds(30),
                [&] { return !IsWindow(preview) && IsWindowEnabled(main); });
        return shown;
    };
    const RECT previewed = showPreview(Closing::CloseBox);
    std::printf("preview shows %ld x %ld, closed with its close box\n", previewed.right, previewed.bottom);
    showPreview(Closing::Escape);
    std::printf("preview closed with Esc\n");

    // Where the system counts GDI objects, repeating previews and repaints
    // must not make the program hold more of them.
    const auto repaintAndPreview = [&](int times) {
        for (int i = 0; i < times; ++i) {
            showPreview(Closing::Message);
            const std::wstring before = windowText(status);
            PostMessageW(canvas, WM_MOUSEWHEEL, MAKEWPARAM(0, i % 2 ? WHEEL_DELTA : static_cast<WORD>(-WHEEL_DELTA)),
                         MAKELPARAM(onScreen.x, onScreen.y));
            waitFor(program, "repaint", std::chrono::seconds(30), [&] {
                return windowText(status) != before && !GetUpdateRect(canvas, nullptr, FALSE);
            });
        }
    };
    repaintAndPreview(2);
    const DWORD gdiBefore = program.gdiObjects();
    repaintAndPreview(8);
    const DWORD gdiAfter = program.gdiObjects();
    if (gdiBefore == 0) {
        std::printf("GDI objects: not counted by this system, leak check skipped\n");
    } else {
        std::printf("GDI objects: %lu before and %lu after eight more previews and repaints\n", gdiBefore, gdiAfter);
        check(gdiAfter < gdiBefore + 4, "GDI objects grew from " + std::to_string(gdiBefore) + " to " +
                                            std::to_string(gdiAfter) + " over eight previews and repaints");
    }

    // ----- export into a folder chosen in the dialog -----
    step = Clock::now();
    sendCommand(main, exportButton, BN_CLICKED);
    // Automatic objects are not reviewed yet: the program asks first.
    const HWND question = waitForDialog(program, "export question", &exportCaption);
    check(dialogText(question).find(L"Есть непроверенные выделения") != std::wstring::npos,
          "export question: " + utf8(dialogText(question)));
    pressButton(program, "export question", question, IDYES);
    const HWND picking = waitForDialog(program, "folder dialog", &folderCaption);
    const HWND nameField = nameFieldOf(picking);
    check(nameField != nullptr, "the folder dialog has no name field");
    SendMessageW(nameField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(exportParent.c_str()));
    pressButton(program, "folder dialog (the folder was not taken)", picking, IDOK);
    const HWND summary = waitForDialog(program, "export summary", &messageCaption);
    const std::wstring summaryText = dialogText(summary);
    std::printf("export finished after %lld ms: %s\n", millisecondsSince(step), utf8(summaryText).c_str());
    check(summaryText.find(L"Экспортировано: " + std::to_wstring(kept)) != std::wstring::npos &&
              summaryText.find(L"Ошибок: 0") != std::wstring::npos,
          "export summary: " + utf8(summaryText));
    pressButton(program, "export summary", summary, IDOK);

    // The new folder holds the manifest and one picture per object.
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(exportParent, error)) folders.push_back(entry.path());
    check(folders.size() == 1 && folders.front().filename().wstring().rfind(L"dental-", 0) == 0,
          "the chosen folder should hold exactly one new dental-* folder");
    check(summaryText.find(folders.front().wstring()) != std::wstring::npos,
          "the summary names another folder than " + utf8(folders.front().wstring()));
    int pictures = 0;
    bool manifest = false;
    for (const auto& entry : std::filesystem::directory_iterator(folders.front(), error)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name == L"manifest.csv") manifest = true;
        else if (name.rfind(L"tooth-", 0) == 0 && entry.path().extension() == L".png") ++pictures;
        else fail("unexpected file in the export: " + utf8(name));
    }
    check(manifest && pictures == kept, "export holds " + std::to_string(pictures) + " pictures" +
                                            (manifest ? "" : " and no manifest"));
    std::ifstream csv(folders.front() / L"manifest.csv", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
    const std::string header = "\xEF\xBB\xBFobject_id,fdi,reviewed,source,confidence,x,y,width,height,file,status\n";
    check(content.rfind(header, 0) == 0, "manifest.csv does not start with its header");
    check(std::count(content.begin(), content.end(), '\n') == kept + 1, "manifest.csv has another number of lines");

    // ----- close: nothing unsaved, so no question, exit code 0 -----
    waitFor(program, "back to the main window", std::chrono::seconds(30),
            [&] { return IsWindowEnabled(main) != FALSE; });
    PostMessageW(main, WM_CLOSE, 0, 0);
    std::optional<DWORD> code;
    waitFor(program, "close", std::chrono::seconds(30), [&] {
        code = program.exitCode(std::chrono::milliseconds(0));
        return code.has_value();
    });
    check(*code == 0, "exit code " + std::to_string(*code));

    // ----- a photo named on the command line ("Open with") is open at the start -----
    {
        Program opened(executable, scratch, photo);
        HWND second = nullptr;
        waitFor(opened, "start with a photo named", std::chrono::seconds(120), [&] {
            const std::vector<HWND> found = opened.windows(L"QLNWindow");
            second = found.empty() ? nullptr : found.front();
            return second && windowText(GetDlgItem(second, statusLine)).rfind(L"2400 × 1600 px", 0) == 0;
        });
        std::printf("started with \"%s\": %s\n", utf8(photo.wstring()).c_str(),
                    utf8(windowText(GetDlgItem(second, statusLine))).c_str());
        PostMessageW(second, WM_CLOSE, 0, 0);
        std::optional<DWORD> secondCode;
        waitFor(opened, "close", std::chrono::seconds(30), [&] {
            secondCode = opened.exitCode(std::chrono::milliseconds(0));
            return secondCode.has_value();
        });
        check(*secondCode == 0, "exit code " + std::to_string(*secondCode));
    }
    std::filesystem::remove_all(scratch, error);
    std::printf("closed with exit code 0\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::filesystem::path executable;
    if (argc > 1) {
        executable = argv[1];
    } else {
        std::wstring self(32768, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        executable = std::filesystem::path(self).parent_path() / L"quillon.exe";
    }
    // Every line as it is written: a run cut short still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        return run(executable);
    } catch (const Failure& failure) {
        std::printf("FAILED: %s\n", failure.what.c_str());
    } catch (const std::exception& error) {
        std::printf("FAILED: %s\n", error.what());
    }
    return 1;
}
