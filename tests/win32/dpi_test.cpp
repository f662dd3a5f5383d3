// The real main window at the display's scale, in the program's own process and
// with the program's manifest: the window, its fonts, the panel and the demo
// picker's rows are drawn at the window's DPI, every control's text fits its
// control as measured with the control's own font, no two controls overlap, and
// a change of DPI (WM_DPICHANGED, as the system sends it when the window moves
// to a display of another scale) takes the suggested rectangle, new fonts and a
// new layout. QLN_EXPECT_DPI names the DPI the display was set to (Wine's
// LogPixels); the window must be drawn at it. Needs a display.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/utf16.h"
#include "platform/win32/win32_shell.h"

namespace {

HWND asWindow(qln::Handle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

int32_t expectedDpi()
{
    const char* given = std::getenv("QLN_EXPECT_DPI");
    return given && *given ? std::atoi(given) : 96;
}

std::wstring classOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring textOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    text.resize(static_cast<size_t>(std::max(GetWindowTextW(window, text.data(), length + 1), 0)));
    return text;
}

// The size of one line of text drawn in a window's own font, and the font's line height.
struct Measured {
    SIZE text{};
    int32_t lineHeight = 0;
};

Measured measure(HWND window, const std::wstring& text)
{
    Measured measured;
    const HDC dc = GetDC(window);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    const HGDIOBJ before = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &measured.text);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    measured.lineHeight = metrics.tmHeight;
    SelectObject(dc, before);
    ReleaseDC(window, dc);
    return measured;
}

RECT placeIn(HWND parent, HWND child)
{
    RECT area{};
    GetWindowRect(child, &area);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

std::string nameOf(HWND window)
{
    return qln::utf8FromUtf16(classOf(window)) + " " + std::to_string(GetDlgCtrlID(window)) + " \"" +
           qln::utf8FromUtf16(textOf(window)) + "\"";
}

int32_t scaledBy(int32_t pixels, int32_t dpi) { return MulDiv(pixels, dpi, 96); }

class DisplayScale : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shell = new qln::win32::Win32Shell(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
        ASSERT_TRUE(shell->initialise());
        app = new App(*shell);
        app->instance = shell->instance();
        app->baseDir = shell->programFolder();
        // As the program starts: the window's size at the primary display's DPI.
        app->setDpi(shell->displayDpi());
        const qln::Handle made = shell->createMainWindow(*app, App::windowTitle, app->scaled(App::windowSize));
        ASSERT_NE(made, qln::Handle::none);
        shell->show(made);
        window = asWindow(made);
        pump();
    }

    static void TearDownTestSuite()
    {
        if (window && IsWindow(window)) DestroyWindow(window);
        delete app;
        delete shell;
    }

    static void pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Every control's text fits it and no two controls overlap, at dpi.
    static void expectTextsFitAndNothingOverlaps(int32_t dpi, const std::string& label)
    {
        RECT client{};
        GetClientRect(window, &client);
        struct Shown {
            HWND window;
            RECT area;  // what the user sees of it: a label's line of text, else the control
        };
        std::vector<Shown> shown;
        int32_t controls = 0;
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child)) continue;
            const std::wstring kind = classOf(child);
            const std::wstring text = textOf(child);
            const RECT area = placeIn(window, child);
            const int32_t width = area.right - area.left;
            const int32_t height = area.bottom - area.top;
            const Measured m = measure(child, text);
            const std::string name = label + ": " + nameOf(child);
            EXPECT_LE(area.right, client.right) << name;
            EXPECT_LE(area.bottom, client.bottom) << name;
            RECT seen = area;
            if (kind == L"Button") {
                const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK;
                // A push button draws its text inside its edges and focus frame,
                // a check box beside its box and a gap.
                const int32_t room = style == BS_AUTOCHECKBOX ? width - scaledBy(13 + 6, dpi) : width - scaledBy(8, dpi);
                EXPECT_LE(m.text.cx, room) << name << " text " << m.text.cx << " in " << width;
                EXPECT_LE(m.lineHeight, height - scaledBy(4, dpi)) << name;
            } else if (kind == L"Static") {
                EXPECT_LE(m.text.cx, width) << name << " text " << m.text.cx << " in " << width;
                EXPECT_LE(m.lineHeight, height) << name;
                if (!text.empty() && GetDlgCtrlID(child) != controlId::statusLine)
                    seen = {area.left, area.top, area.left + m.text.cx, area.top + m.lineHeight};
            } else if (kind == L"Edit") {
                EXPECT_LE(m.text.cx, width - 2 * scaledBy(3, dpi)) << name;
                EXPECT_LE(m.lineHeight, height - 2) << name;
            } else if (kind == L"ComboBox") {
                // The closed field: every item's text fits beside the arrow.
                COMBOBOXINFO info{};
                info.cbSize = sizeof(info);
                ASSERT_TRUE(GetComboBoxInfo(child, &info)) << name;
                const int32_t field = info.rcItem.right - info.rcItem.left;
                const bool ownerDrawn = (GetWindowLongPtrW(child, GWL_STYLE) & CBS_OWNERDRAWFIXED) != 0;
                std::vector<std::wstring> items;
                if (ownerDrawn) items.push_back(qln::utf16FromUtf8("Демо-фотографии"));
                const auto count = static_cast<int>(SendMessageW(child, CB_GETCOUNT, 0, 0));
                for (int i = 0; i < count; ++i) {
                    std::wstring item(static_cast<size_t>(SendMessageW(child, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
                    item.resize(static_cast<size_t>(
                        SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
                    items.push_back(item);
                }
                for (const std::wstring& item : items) {
                    const Measured it = measure(child, item);
                    EXPECT_LE(it.text.cx, field - scaledBy(2, dpi))
                        << name << " item \"" << qln::utf8FromUtf16(item) << "\" " << it.text.cx << " in " << field;
                }
                EXPECT_LE(m.lineHeight, info.rcItem.bottom - info.rcItem.top) << name;
                if (ownerDrawn) {
                    // The open list's rows: the thumbnail's place, then the text.
                    const auto row = static_cast<int32_t>(SendMessageW(child, CB_GETITEMHEIGHT, 0, 0));
                    EXPECT_EQ(row, scaledBy(66, dpi)) << name;
                    // Measured open, as the user sees it.
                    SendMessageW(child, CB_SHOWDROPDOWN, TRUE, 0);
                    RECT list{};
                    GetClientRect(info.hwndList, &list);
                    SendMessageW(child, CB_SHOWDROPDOWN, FALSE, 0);
                    const Measured longest = measure(child, qln::utf16FromUtf8("Демо 10/10"));
                    EXPECT_LE(longest.text.cx, list.right - scaledBy(114, dpi)) << name << " list " << list.right << " dropped width "
                        << SendMessageW(child, CB_GETDROPPEDWIDTH, 0, 0);
                    EXPECT_LE(longest.lineHeight, row) << name;
                }
            } else if (kind == L"ListBox") {
                EXPECT_LE(m.lineHeight, height) << name;
            }
            shown.push_back({child, seen});
            ++controls;
        }
        EXPECT_EQ(controls, 39) << label << ": the canvas and every control are shown";
        for (size_t a = 0; a < shown.size(); ++a) {
            for (size_t b = a + 1; b < shown.size(); ++b) {
                RECT both{};
                EXPECT_FALSE(IntersectRect(&both, &shown[a].area, &shown[b].area))
                    << label << ": " << nameOf(shown[a].window) << " overlaps " << nameOf(shown[b].window);
            }
        }
    }

    static qln::win32::Win32Shell* shell;
    static App* app;
    static HWND window;
};

qln::win32::Win32Shell* DisplayScale::shell = nullptr;
App* DisplayScale::app = nullptr;
HWND DisplayScale::window = nullptr;

TEST_F(DisplayScale, TheWindowOpensAtTheDisplaysScale)
{
    const int32_t dpi = expectedDpi();
    ASSERT_EQ(shell->windowDpi(qln::Handle::none), 0);
    ASSERT_EQ(qln::win32::windowDpiOf(window), dpi) << "the display is not at the DPI the test was started for";
    EXPECT_EQ(app->dpi, dpi);
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, scaledBy(1200, dpi));
    EXPECT_EQ(outer.bottom - outer.top, scaledBy(820, dpi));
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, scaledBy(1024, dpi));
    EXPECT_EQ(limits.ptMinTrackSize.y, scaledBy(680, dpi));
    // The panel's font is the GUI font's face at the window's DPI.
    LOGFONTW stock{};
    LOGFONTW used{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(stock), &stock);
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(window, controlId::open), WM_GETFONT, 0, 0)),
               sizeof(used), &used);
    EXPECT_EQ(std::wstring(used.lfFaceName), std::wstring(stock.lfFaceName));
    expectTextsFitAndNothingOverlaps(dpi, "at " + std::to_string(dpi) + " DPI");
}

TEST_F(DisplayScale, AChangeOfScaleTakesTheSuggestedRectangleNewFontsAndANewLayout)
{
    const int32_t start = expectedDpi();
    const HWND open = GetDlgItem(window, controlId::open);
    LOGFONTW before{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(open, WM_GETFONT, 0, 0)), sizeof(before), &before);
    for (const int32_t dpi : {192, 120, 144, 96, start}) {
        const std::string label = std::to_string(start) + " to " + std::to_string(dpi) + " DPI";
        RECT suggested{40, 30, 40 + scaledBy(1200, dpi), 30 + scaledBy(820, dpi)};
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        pump();
        EXPECT_EQ(app->dpi, dpi) << label;
        RECT outer{};
        GetWindowRect(window, &outer);
        EXPECT_EQ(outer.left, 40) << label;
        EXPECT_EQ(outer.top, 30) << label;
        EXPECT_EQ(outer.right - outer.left, scaledBy(1200, dpi)) << label;
        EXPECT_EQ(outer.bottom - outer.top, scaledBy(820, dpi)) << label;
        LOGFONTW now{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(open, WM_GETFONT, 0, 0)), sizeof(now), &now);
        EXPECT_EQ(now.lfHeight, MulDiv(before.lfHeight, dpi, start)) << label;
        const RECT place = placeIn(window, open);
        EXPECT_EQ(place.left, scaledBy(8, dpi)) << label;
        EXPECT_EQ(place.right - place.left, scaledBy(100, dpi)) << label;
        expectTextsFitAndNothingOverlaps(dpi, label);
    }
}

}  // namespace
