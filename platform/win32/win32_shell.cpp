#include "platform/win32/win32_shell.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <utility>

#include "core/utf16.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/surfaces.h"

namespace qln::win32 {

namespace {

constexpr const wchar_t* mainClass = L"QLNWindow";
constexpr const wchar_t* canvasClass = L"QLNCanvas";

// Handles carry the pointer's bits unchanged, so a null object becomes zero and toWindow turns
// zero back into a null window.
Handle toHandle(const void* object) { return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(object)); }

HWND toWindow(Handle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

// Edges become sizes: left 10, top 20, right 110, bottom 70 gives a width of 100 and a height of
// 50.
Rect toRect(const RECT& area) { return {area.left, area.top, area.right - area.left, area.bottom - area.top}; }

// The shell a window was created for, kept in its user data from the first message on.
Win32Shell* shellOf(HWND window, UINT message, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* shell = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
        return shell;
    }
    return reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// GetKeyState sets the top bit while a key is down, which makes the value negative. It reports the
// state as of the message being handled, not of the physical keyboard at this instant.
Modifiers heldModifiers()
{
    Modifiers held;
    held.ctrl = GetKeyState(VK_CONTROL) < 0;
    held.shift = GetKeyState(VK_SHIFT) < 0;
    held.space = GetKeyState(VK_SPACE) < 0;
    return held;
}

Key applicationKey(WPARAM virtualKey)
{
    switch (virtualKey) {
    case VK_DELETE: return Key::Delete;
    case VK_ESCAPE: return Key::Escape;
    // Virtual key codes of letters equal their capital ASCII letters, whether or not Shift is
    // held.
    case 'O': return Key::O;
    case 'E': return Key::E;
    case 'Z': return Key::Z;
    case 'Y': return Key::Y;
    default: return Key::Other;
    }
}

// The files of a drop, in order; the drop handle is given back on every path.
std::vector<std::filesystem::path> droppedFiles(HDROP drop)
{
    struct Finish {
        HDROP drop;
        ~Finish() { DragFinish(drop); }
    } finish{drop};
    std::vector<std::filesystem::path> files;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        // The length leaves out the terminator, which the call still writes: a name of 8
        // characters needs a buffer of 9, reports 8 copied and is cut back to 8.
        std::wstring name(length + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, i, name.data(), length + 1);
        name.resize(copied);
        if (!name.empty()) files.emplace_back(name);
    }
    return files;
}

// The system's DPI, for which the stock fonts are made: that of the screen.
int32_t systemDpi()
{
    const HDC screen = GetDC(nullptr);
    if (!screen) return 96;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

}  // namespace

int32_t windowDpiOf(HWND window)
{
    // GetDpiForWindow exists from Windows 10 1607 on; before it every window
    // has the system's DPI.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window && dpiForWindow) {
        const UINT dpi = dpiForWindow(window);
        if (dpi > 0) return static_cast<int32_t>(dpi);
    }
    return systemDpi();
}

// Only stores its arguments; COM and the window classes wait for initialise, which can report
// failure.
Win32Shell::Win32Shell(HINSTANCE instance, int showCommand) : module(instance), showCommand(showCommand) {}

Win32Shell::~Win32Shell() { uninitialise(); }

// ----- process -----

bool Win32Shell::initialise()
{
    if (!comReady) {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return false;
        comReady = true;
    }
    // Libraries are never looked for in the current folder.
    SetDllDirectoryW(L"");
    InitCommonControls();

    WNDCLASSEXW canvas{};
    canvas.cbSize = sizeof(canvas);
    canvas.style = CS_DBLCLKS;
    canvas.lpfnWndProc = canvasProc;
    canvas.hInstance = module;
    canvas.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    canvas.lpszClassName = canvasClass;
    RegisterClassExW(&canvas);

    WNDCLASSEXW main{};
    main.cbSize = sizeof(main);
    main.lpfnWndProc = mainProc;
    main.hInstance = module;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's icon from its resources (none in a test program: Windows' default).
    main.hIcon = LoadIconW(module, MAKEINTRESOURCEW(QLN_IDI_PROGRAM));
    main.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(QLN_IDI_PROGRAM), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                 LR_SHARED));
    main.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    main.lpszClassName = mainClass;
    RegisterClassExW(&main);
    return true;
}

void Win32Shell::uninitialise()
{
    // A window that outlived its loop goes without telling the App, which may be gone.
    target = nullptr;
    if (mainWindow) DestroyWindow(mainWindow);
    forgetWindows();
    for (const auto& [dpi, made] : fonts) DeleteObject(made);
    fonts.clear();
    if (comReady) CoUninitialize();
    comReady = false;
}

// Once this returns no new result can enter the queue, because postResult holds the same lock
// while it posts. Callers must not hold postLock, which is not recursive.
void Win32Shell::stopReceivingResults()
{
    // From now on a worker's post fails and the worker frees its result.
    std::lock_guard<std::mutex> guard(postLock);
    resultReceiver = nullptr;
}

// Returns the shell to its state before createMainWindow. It runs on failed creation, on
// WM_NCDESTROY and in uninitialise, so it must bear being called more than once.
void Win32Shell::forgetWindows()
{
    stopReceivingResults();
    target = nullptr;
    mainWindow = canvasWindow = nullptr;
    controls.clear();
}

std::filesystem::path Win32Shell::programFolder()
{
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A name that does not fit is cut and reported as the full buffer size, so a length equal to
    // the size counts as failure and gives an empty path.
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}

std::vector<std::filesystem::path> Win32Shell::commandLineFiles()
{
    std::vector<std::filesystem::path> files;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return files;
    for (int i = 1; i < count; ++i)
        if (arguments[i] && *arguments[i]) files.emplace_back(arguments[i]);
    LocalFree(arguments);
    return files;
}

Handle Win32Shell::instance() { return toHandle(module); }

Handle Win32Shell::createMainWindow(App& app, const std::string& title, Size size)
{
    // One main window at a time; a second request leaves the existing one and its App untouched.
    if (mainWindow) return Handle::none;
    // Set before the window is created, because WM_CREATE arrives inside CreateWindowExW and calls
    // onCreate through target.
    target = &app;
    const std::wstring shownTitle = utf16FromUtf8(title);
    // The size is that of the whole window with frame and title bar, not of the client area. The
    // last argument hands this shell to shellOf in WM_NCCREATE.
    const HWND window = CreateWindowExW(0, mainClass, shownTitle.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, size.width, size.height, nullptr, nullptr, module, this);
    if (!window) {
        forgetWindows();
        return Handle::none;
    }
    return toHandle(window);
}

void Win32Shell::show(Handle window) { ShowWindow(toWindow(window), showCommand); }

void Win32Shell::runLoop()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (spaceForPanning(message)) continue;
        if (message.message == WM_MOUSEWHEEL && wheelKeptFromList(message)) continue;
        if (message.message == WM_KEYDOWN && keyBecameCommand(message)) continue;
        // Tab and Shift+Tab go through the tab stops in creation order.
        if (mainWindow && IsDialogMessageW(mainWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool Win32Shell::spaceForPanning(const MSG& message)
{
    // Space held with the pointer over the canvas is for panning: a focused
    // button would take it as a press, take the mouse, and fire on its release.
    // The key state the canvas reads is kept by GetMessageW all the same.
    if ((message.message != WM_KEYDOWN && message.message != WM_KEYUP) || message.wParam != VK_SPACE) return false;
    if (!target || !canvasWindow || !mainWindow || !IsWindowEnabled(mainWindow)) return false;
    bool swallow = spaceSwallowed;
    if (message.message == WM_KEYDOWN && !swallow) {
        POINT cursor{};
        swallow = GetCursorPos(&cursor) && WindowFromPoint(cursor) == canvasWindow;
    }
    if (message.message == WM_KEYUP) spaceSwallowed = false;
    else spaceSwallowed = swallow;
    return swallow && message.hwnd != canvasWindow;
}

bool Win32Shell::wheelKeptFromList(const MSG& message)
{
    // The wheel goes to the focused window: a closed drop-down list that kept
    // the focus after a choice would change its choice (and load a demo photo)
    // wherever the pointer is. It turns only the list under the pointer; over
    // the canvas it zooms, elsewhere it does nothing.
    if (!target || !message.hwnd) return false;
    HWND list = message.hwnd;
    if (kindOf(list) != ControlKind::DropDownList) list = GetParent(list);
    if (!list || kindOf(list) != ControlKind::DropDownList) return false;
    if (SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) return false;
    const POINT cursor{GET_X_LPARAM(message.lParam), GET_Y_LPARAM(message.lParam)};
    const HWND under = WindowFromPoint(cursor);
    if (under == list || (under && GetParent(under) == list)) return false;
    if (canvasWindow && under == canvasWindow)
        canvasMessage(canvasWindow, WM_MOUSEWHEEL, message.wParam, message.lParam);
    return true;
}

bool Win32Shell::listChoice(HWND list, WORD code)
{
    // Arrow keys in an open list move its selection, each step with
    // CBN_SELCHANGE: only the choice committed when it closes is a command.
    switch (code) {
    case CBN_DROPDOWN:
        droppedList = list;
        droppedSelection = static_cast<int32_t>(SendMessageW(list, CB_GETCURSEL, 0, 0));
        pendingChoice = false;
        return true;
    case CBN_SELCHANGE:
        if (list == droppedList && SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) {
            pendingChoice = true;
            return false;
        }
        return true;
    case CBN_SELENDCANCEL:
        if (list == droppedList && pendingChoice) {
            // Closed without a choice: the field names the choice it had.
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(droppedSelection)), 0);
            pendingChoice = false;
        }
        return true;
    case CBN_CLOSEUP:
        if (list == droppedList) {
            droppedList = nullptr;
            if (pendingChoice) {
                pendingChoice = false;
                if (SendMessageW(list, CB_GETCURSEL, 0, 0) != droppedSelection && target)
                    target->onCommand(GetDlgCtrlID(list), CBN_SELCHANGE);
            }
        }
        return true;
    default: return true;
    }
}

HWND Win32Shell::openList() const
{
    for (const auto& [window, kind] : controls)
        if (kind == ControlKind::DropDownList && SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0)) return window;
    return nullptr;
}

bool Win32Shell::keyBecameCommand(const MSG& message)
{
    if (!target) return false;
    // An open drop-down list keeps its keys: Esc closes it, as it does in Qt.
    if (openList()) return false;
    return target->onKeyDown(applicationKey(message.wParam), heldModifiers());
}

// Only queues the request: runLoop ends when it retrieves WM_QUIT, after the current handler has
// returned.
void Win32Shell::quit(int32_t code) { PostQuitMessage(code); }

void Win32Shell::destroyWindow(Handle window)
{
    const HWND destroyed = toWindow(window);
    // Handles of the canvas, of controls or of a window already gone are ignored.
    if (destroyed && destroyed == mainWindow) DestroyWindow(destroyed);
}

void Win32Shell::acceptFiles(Handle window)
{
    if (const HWND accepting = toWindow(window)) DragAcceptFiles(accepting, TRUE);
}

// ----- window procedures -----

LRESULT CALLBACK Win32Shell::mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Win32Shell* shell = shellOf(window, message, lParam);
    // Some messages, such as WM_GETMINMAXINFO, reach a top-level window before WM_NCCREATE has
    // stored the shell; they take the default path.
    if (!shell) return DefWindowProcW(window, message, wParam, lParam);
    return shell->mainMessage(window, message, wParam, lParam);
}

LRESULT CALLBACK Win32Shell::canvasProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Win32Shell* shell = shellOf(window, message, lParam);
    if (!shell) return DefWindowProcW(window, message, wParam, lParam);
    return shell->canvasMessage(window, message, wParam, lParam);
}

LRESULT Win32Shell::mainMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Nothing may unwind into the system's dispatch: a failure here leaves the
    // message to the default procedure, as a failed App handler does.
    try {
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            forgetWindows();
            return DefWindowProcW(window, message, wParam, lParam);
        }
        if (message == resultMessage) {
            std::unique_ptr<Result> result(reinterpret_cast<Result*>(lParam));
            if (target) target->onResult(std::move(result));
            return 0;
        }
        if (message == WM_DESTROY) {
            stopReceivingResults();
            // Results still queued would vanish with the window: they are freed here.
            for (auto& result : removeQueuedResults()) result.reset();
            if (target && target->onDestroy()) return 0;
            return DefWindowProcW(window, message, wParam, lParam);
        }
        if (!target) return DefWindowProcW(window, message, wParam, lParam);
        bool handled = true;
        switch (message) {
        case WM_CREATE:
            mainWindow = window;
            {
                std::lock_guard<std::mutex> guard(postLock);
                resultReceiver = window;
            }
            target->onCreate(toHandle(window));
            return 0;
        case WM_SIZE: handled = target->onSize(); break;
        case WM_GETMINMAXINFO: {
            const Size minimum = target->onMinimumSize();
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize.x = minimum.width;
            limits->ptMinTrackSize.y = minimum.height;
            return 0;
        }
        case WM_DPICHANGED: {
            // The window went to a display of another scale, or the scale
            // changed: the system suggests the rectangle at the new scale.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            handled = target->onDpiChanged(LOWORD(wParam), suggested ? toRect(*suggested) : Rect{});
            if (handled) return 0;
            break;
        }
        case WM_MEASUREITEM: {
            auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            const std::optional<int32_t> height = target->onMeasureItem(static_cast<int32_t>(item->CtlID));
            if (!height) break;
            item->itemHeight = static_cast<UINT>(*height);
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* drawn = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (drawn->CtlType != ODT_COMBOBOX) break;
            GdiItemSurface surface(drawn->hDC, static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
            DemoItem item;
            item.index = static_cast<int32_t>(drawn->itemID);  // -1: the closed field with nothing selected
            item.selected = (drawn->itemState & ODS_SELECTED) != 0;
            item.inField = (drawn->itemState & ODS_COMBOBOXEDIT) != 0;
            item.area = toRect(drawn->rcItem);
            item.surface = &surface;
            if (!target->onDrawItem(static_cast<int32_t>(drawn->CtlID), item)) break;
            // The keyboard focus shows as the system draws it on its own lists.
            if ((drawn->itemState & ODS_FOCUS) && !(drawn->itemState & ODS_NOFOCUSRECT)) {
                RECT area = drawn->rcItem;
                DrawFocusRect(drawn->hDC, &area);
            }
            return TRUE;
        }
        case WM_COMMAND: {
            const auto from = reinterpret_cast<HWND>(lParam);
            if (from && kindOf(from) == ControlKind::DropDownList && !listChoice(from, HIWORD(wParam))) return 0;
            handled = target->onCommand(LOWORD(wParam), HIWORD(wParam));
            break;
        }
        case WM_ACTIVATE:
            // The focus leaves with the activation (a message box, another
            // program) and comes back to the control that had it.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focused = GetFocus();
                if (focused && IsChild(window, focused)) lastFocus = focused;
                handled = false;
            } else if (lastFocus && IsWindow(lastFocus) && IsChild(window, lastFocus) && IsWindowEnabled(lastFocus) &&
                       !IsIconic(window)) {
                SetFocus(lastFocus);
                return 0;
            } else {
                handled = false;
            }
            break;
        case WM_DROPFILES: handled = target->onDropFiles(droppedFiles(reinterpret_cast<HDROP>(wParam))); break;
        case WM_MOUSEWHEEL: {
            // A turn that a focused button hands up to its parent still zooms
            // the canvas when the pointer is over it.
            const POINT cursor{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (canvasWindow && WindowFromPoint(cursor) == canvasWindow)
                return canvasMessage(canvasWindow, message, wParam, lParam);
            handled = false;
            break;
        }
        case WM_CLOSE:
            handled = target->onClose();
            if (handled) return 0;
            break;
        default: handled = false; break;
        }
        return handled ? 0 : DefWindowProcW(window, message, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT Win32Shell::canvasMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            if (canvasWindow == window) canvasWindow = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(window, &paint);
            if (dc && target) {
                GdiCanvasSurface surface(dc, paint.rcPaint);
                target->onPaint(surface);
            }
            EndPaint(window, &paint);
            return 0;
        }
        if (message == WM_ERASEBKGND) return 1;  // the canvas paints every pixel itself
        // Tabbing leaves the canvas with Tab only: the arrow keys stay with it.
        if (message == WM_GETDLGCODE) return DLGC_WANTARROWS;
        if (!target) return DefWindowProcW(window, message, wParam, lParam);
        const int32_t x = GET_X_LPARAM(lParam);
        const int32_t y = GET_Y_LPARAM(lParam);
        bool handled = true;
        switch (message) {
        case WM_MOUSEMOVE:
            handled = target->onMouseMove(x, y, {(wParam & MK_LBUTTON) != 0, (wParam & MK_MBUTTON) != 0});
            break;
        case WM_CAPTURECHANGED:
            // The capture went to another window (a dialog, a button, another
            // program): the gesture holding it ends. The canvas taking it again
            // for a pan inside a drag is no loss.
            if (reinterpret_cast<HWND>(lParam) != window) target->onCaptureLost();
            return 0;
        case WM_LBUTTONDOWN: handled = target->onLeftDown(x, y, heldModifiers()); break;
        case WM_LBUTTONUP: handled = target->onLeftUp(x, y); break;
        case WM_LBUTTONDBLCLK: handled = target->onLeftDoubleClick(x, y); break;
        case WM_MBUTTONDOWN: handled = target->onMiddleDown(x, y); break;
        case WM_MBUTTONUP: handled = target->onMiddleUp(x, y); break;
        case WM_MOUSEWHEEL: {
            POINT cursor{x, y};  // screen coordinates for this message
            ScreenToClient(window, &cursor);
            handled = target->onWheel(GET_WHEEL_DELTA_WPARAM(wParam), cursor.x, cursor.y);
            break;
        }
        default: handled = false; break;
        }
        return handled ? 0 : DefWindowProcW(window, message, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ----- controls -----

Handle Win32Shell::createCanvas(Handle window)
{
    const HWND parent = toWindow(window);
    if (!parent) return Handle::none;
    // The 10 by 10 size is only a start until move places the canvas. The shell is passed along as
    // for the main window, since canvasProc finds it the same way.
    canvasWindow = CreateWindowExW(0, canvasClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, parent,
                                   nullptr, module, this);
    return toHandle(canvasWindow);
}

// Maps the requested kind to a system window class and its style bits, creates the child at a
// provisional size and records its kind for kindOf. The window belongs to its parent and is
// destroyed with it.
Handle Win32Shell::createControl(Handle parentHandle, const ControlSpec& request)
{
    const HWND parent = toWindow(parentHandle);
    if (!parent) return Handle::none;
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (request.style.tabStop) style |= WS_TABSTOP;
    if (request.style.border) style |= WS_BORDER;
    if (request.style.verticalScroll) style |= WS_VSCROLL;
    const wchar_t* className = L"STATIC";
    switch (request.kind) {
    case ControlKind::PushButton:
        className = L"BUTTON";
        style |= BS_PUSHBUTTON;
        break;
    case ControlKind::CheckBox:
        className = L"BUTTON";
        style |= BS_AUTOCHECKBOX;
        break;
    case ControlKind::DropDownList:
        className = L"COMBOBOX";
        style |= CBS_DROPDOWNLIST;
        // Owner-drawn items reach the App through WM_MEASUREITEM and WM_DRAWITEM. CBS_HASSTRINGS
        // makes the list keep its own copy of each text that addItem sends.
        if (request.style.ownerDrawnItems) style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
        break;
    case ControlKind::ListBox:
        className = L"LISTBOX";
        // Without LBS_NOTIFY the parent gets no WM_COMMAND when the selection changes.
        if (request.style.notifySelection) style |= LBS_NOTIFY;
        break;
    case ControlKind::Edit:
        className = L"EDIT";
        if (request.style.digitsOnly) style |= ES_NUMBER;
        break;
    case ControlKind::Static:
        className = L"STATIC";
        style |= SS_LEFT;
        break;
    }
    const std::wstring shownText = utf16FromUtf8(request.text);
    controls.reserve(controls.size() + 1);  // recording the control cannot fail once it exists
    const HWND created =
        CreateWindowExW(0, className, shownText.c_str(), style, 0, 0, 20, 20, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(request.id)), module, nullptr);
    if (!created) return Handle::none;
    controls.emplace_back(created, request.kind);
    return toHandle(created);
}

// List boxes and drop-down lists use different messages for the same task, so the list methods ask
// here first. A window that createControl did not record, such as the canvas, counts as Static,
// and those methods then do nothing.
ControlKind Win32Shell::kindOf(HWND control) const
{
    for (const auto& [window, kind] : controls)
        if (window == control) return kind;
    return ControlKind::Static;
}

Handle Win32Shell::guiFont(int32_t dpi)
{
    const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const int32_t base = systemDpi();
    if (dpi <= 0 || dpi == base) return toHandle(stock);
    for (const auto& [madeFor, made] : fonts)
        if (madeFor == dpi) return toHandle(made);
    // The stock font's face at the height it has on a display of dpi.
    LOGFONTW face{};
    if (!GetObjectW(stock, sizeof(face), &face)) return toHandle(stock);
    face.lfHeight = MulDiv(face.lfHeight, dpi, base);
    face.lfWidth = 0;
    fonts.reserve(fonts.size() + 1);  // the font made is recorded before anything else can fail
    const HFONT made = CreateFontIndirectW(&face);
    if (!made) return toHandle(stock);
    fonts.emplace_back(dpi, made);
    return toHandle(made);
}

int32_t Win32Shell::windowDpi(Handle window)
{
    const HWND measured = toWindow(window);
    return measured ? windowDpiOf(measured) : 0;
}

int32_t Win32Shell::displayDpi()
{
    using DpiForSystem = UINT(WINAPI*)();
    static const auto dpiForSystem = reinterpret_cast<DpiForSystem>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
    if (dpiForSystem) {
        const UINT dpi = dpiForSystem();
        if (dpi > 0) return static_cast<int32_t>(dpi);
    }
    return systemDpi();
}

void Win32Shell::setFont(Handle control, Handle font)
{
    if (const HWND window = toWindow(control))
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(toWindow(font)), TRUE);
}

void Win32Shell::move(Handle control, Rect place)
{
    // A drop-down list's height is that of its opened list, as the system takes it.
    if (const HWND window = toWindow(control)) MoveWindow(window, place.x, place.y, place.width, place.height, TRUE);
}

Size Win32Shell::clientSize(Handle window)
{
    RECT area{};
    const HWND measured = toWindow(window);
    // A null or vanished window gives an empty size rather than an error.
    if (!measured || !GetClientRect(measured, &area)) return {};
    return {area.right - area.left, area.bottom - area.top};
}

void Win32Shell::setText(Handle control, const std::string& text)
{
    // On a single-line edit field this also raises EN_CHANGE, so onCommand can run before the call
    // returns.
    if (const HWND window = toWindow(control)) SetWindowTextW(window, utf16FromUtf8(text).c_str());
}

std::string Win32Shell::text(Handle control)
{
    const HWND window = toWindow(control);
    if (!window) return {};
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    // The extra unit is for the terminator. The reported length can exceed the real one, so the
    // string is cut to what was actually copied.
    std::wstring shown(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, shown.data(), length + 1);
    shown.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return utf8FromUtf16(shown);
}

void Win32Shell::limitText(Handle control, int32_t characters)
{
    // No positive limit is the field's largest.
    if (const HWND window = toWindow(control))
        SendMessageW(window, EM_LIMITTEXT, characters > 0 ? static_cast<WPARAM>(characters) : 0, 0);
}

void Win32Shell::setCheck(Handle control, CheckState state)
{
    const HWND window = toWindow(control);
    if (!window) return;
    WPARAM shown = BST_UNCHECKED;
    if (state == CheckState::Checked) shown = BST_CHECKED;
    if (state == CheckState::Indeterminate) shown = BST_INDETERMINATE;
    // BM_SETCHECK sends no click to the parent, so setting the state here does not come back as a
    // command.
    SendMessageW(window, BM_SETCHECK, shown, 0);
}

CheckState Win32Shell::check(Handle control)
{
    const HWND window = toWindow(control);
    if (!window) return CheckState::Unchecked;
    switch (SendMessageW(window, BM_GETCHECK, 0, 0)) {
    case BST_CHECKED: return CheckState::Checked;
    case BST_INDETERMINATE: return CheckState::Indeterminate;
    default: return CheckState::Unchecked;
    }
}

void Win32Shell::enable(Handle control, bool enabled)
{
    const HWND window = toWindow(control);
    if (!window) return;
    // A disabled window loses the keyboard focus to nobody, and without a focus
    // the keys arrive as system keys that are no shortcuts: the button just
    // pressed hands the focus to the main window instead.
    if (!enabled && mainWindow && window != mainWindow && GetFocus() == window) SetFocus(mainWindow);
    EnableWindow(window, enabled ? TRUE : FALSE);
}

bool Win32Shell::isEnabled(Handle control)
{
    // The control's own state: a disabled main window does not change it.
    const HWND window = toWindow(control);
    return window && IsWindowEnabled(window);
}

void Win32Shell::addItem(Handle list, const std::string& text)
{
    const HWND window = toWindow(list);
    if (!window) return;
    const std::wstring shown = utf16FromUtf8(text);
    const ControlKind kind = kindOf(window);
    // SendMessageW returns only after the list has taken the text, so the local string lives long
    // enough.
    if (kind == ControlKind::DropDownList)
        SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    else if (kind == ControlKind::ListBox)
        SendMessageW(window, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
}

void Win32Shell::clearItems(Handle list)
{
    const HWND window = toWindow(list);
    if (!window) return;
    const ControlKind kind = kindOf(window);
    if (kind == ControlKind::DropDownList) SendMessageW(window, CB_RESETCONTENT, 0, 0);
    if (kind == ControlKind::ListBox) SendMessageW(window, LB_RESETCONTENT, 0, 0);
}

void Win32Shell::setSelection(Handle list, int32_t index)
{
    // Neither message notifies the parent: only the user's choices become commands.
    const HWND window = toWindow(list);
    if (!window) return;
    const ControlKind kind = kindOf(window);
    // Any negative index becomes -1, which clears the selection. The step through INT_PTR widens
    // it with its sign: -7 becomes -1 and then a WPARAM with all bits set.
    const auto item = static_cast<WPARAM>(static_cast<INT_PTR>(index < 0 ? -1 : index));
    if (kind == ControlKind::DropDownList) SendMessageW(window, CB_SETCURSEL, item, 0);
    if (kind == ControlKind::ListBox) SendMessageW(window, LB_SETCURSEL, item, 0);
}

int32_t Win32Shell::selection(Handle list)
{
    const HWND window = toWindow(list);
    if (!window) return -1;
    // Stays -1 for a window that is no list; the lists themselves also answer -1 when nothing is
    // selected.
    LRESULT chosen = -1;
    const ControlKind kind = kindOf(window);
    if (kind == ControlKind::DropDownList) chosen = SendMessageW(window, CB_GETCURSEL, 0, 0);
    if (kind == ControlKind::ListBox) chosen = SendMessageW(window, LB_GETCURSEL, 0, 0);
    return chosen < 0 ? -1 : static_cast<int32_t>(chosen);
}

void Win32Shell::setItemHeight(Handle list, bool field, int32_t height)
{
    const HWND window = toWindow(list);
    if (!window || kindOf(window) != ControlKind::DropDownList) return;
    // Index -1 addresses the closed field, and 0 stands for all items of a list whose rows share
    // one height.
    const auto which = static_cast<WPARAM>(static_cast<INT_PTR>(field ? -1 : 0));
    SendMessageW(window, CB_SETITEMHEIGHT, which, height);
}

void Win32Shell::setListWidth(Handle list, int32_t width)
{
    const HWND window = toWindow(list);
    if (!window || kindOf(window) != ControlKind::DropDownList) return;
    // A least width below the width the list last had (at a larger scale) is
    // refused, as Wine's list does: the least width is dropped first and the
    // list placed again at the field's width, then the new one is given.
    SendMessageW(window, CB_SETDROPPEDWIDTH, 1, 0);
    RECT dropped{};
    SendMessageW(window, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    const int droppedHeight = dropped.bottom - dropped.top;
    RECT field{};
    GetWindowRect(window, &field);
    const int fieldWidth = field.right - field.left;
    SetWindowPos(window, nullptr, 0, 0, fieldWidth, droppedHeight + 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(window, nullptr, 0, 0, fieldWidth, droppedHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (width > 0) SendMessageW(window, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

// ----- canvas services -----

void Win32Shell::invalidate(Handle window)
{
    // Marks the whole client area and returns; the painting comes later as WM_PAINT, and several
    // calls before it merge into one. FALSE skips the erase, as the canvas covers itself.
    if (const HWND invalid = toWindow(window)) InvalidateRect(invalid, nullptr, FALSE);
}

void Win32Shell::captureMouse(Handle window)
{
    // While captured, moves and releases reach the canvas even outside its borders, so a drag can
    // end there.
    if (const HWND capturing = toWindow(window)) SetCapture(capturing);
}

void Win32Shell::releaseMouse() { ReleaseCapture(); }

void Win32Shell::setFocus(Handle window)
{
    if (const HWND focused = toWindow(window)) SetFocus(focused);
}

// Gives the zero handle when no window of this thread has the focus.
Handle Win32Shell::focus() { return toHandle(GetFocus()); }

// ----- dialogs -----

void Win32Shell::beforeModal()
{
    // A dialog must take the mouse even while a drag on the canvas holds it;
    // the drag ends with the next release as usual.
    if (GetCapture()) ReleaseCapture();
}

Answer Win32Shell::messageBox(Handle owner, const std::string& text, const std::string& caption, Icon icon,
                              Buttons buttons)
{
    // Must come before the dialog opens, as in the other dialog methods below; a capture still
    // held would keep the mouse from it.
    beforeModal();
    return showMessageBox(toWindow(owner), text, caption, icon, buttons);
}

std::optional<std::filesystem::path> Win32Shell::openFile(Handle owner, const std::vector<FileFilter>& filters)
{
    beforeModal();
    return chooseOpenFile(toWindow(owner), filters);
}

std::optional<std::filesystem::path> Win32Shell::pickFolder(Handle owner, const std::string& title)
{
    beforeModal();
    return chooseFolder(toWindow(owner), title);
}

void Win32Shell::modalPreview(Handle owner, const std::string& title, const Image& picture, Size size)
{
    beforeModal();
    runModalPreview(module, toWindow(owner), title, picture, size, windowDpiOf(toWindow(owner)));
}

// ----- result hand-over -----

bool Win32Shell::postResult(std::unique_ptr<Result> result)
{
    // Held across the post, so the receiver cannot be withdrawn between the check and
    // PostMessageW.
    std::lock_guard<std::mutex> guard(postLock);
    if (!resultReceiver || !result) return false;
    if (!PostMessageW(resultReceiver, resultMessage, 0, reinterpret_cast<LPARAM>(result.get()))) return false;
    result.release();  // the receiver owns it now
    return true;
}

std::vector<std::unique_ptr<Result>> Win32Shell::removeQueuedResults()
{
    std::vector<std::unique_ptr<Result>> taken;
    // A null window would make PeekMessageW search the messages of every window on this thread.
    if (!mainWindow) return taken;
    MSG message;
    // Both ends of the range are resultMessage, so other queued messages stay in place. Each
    // pointer taken out becomes owned again, the counterpart of the release in postResult.
    while (PeekMessageW(&message, mainWindow, resultMessage, resultMessage, PM_REMOVE)) {
        taken.reserve(taken.size() + 1);  // the result is owned before anything else can fail
        taken.emplace_back(reinterpret_cast<Result*>(message.lParam));
    }
    return taken;
}

}  // namespace qln::win32
