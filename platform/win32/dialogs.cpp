#include "platform/win32/dialogs.h"

#include <commdlg.h>
#include <shobjidl.h>

#include <cstdint>
#include <system_error>

#include "core/utf16.h"
#include "platform/win32/holders.h"
#include "platform/win32/surfaces.h"

namespace qln::win32 {

Answer showMessageBox(HWND owner, const std::string& text, const std::string& caption, Icon icon, Buttons buttons)
{
    UINT style = buttons == Buttons::YesNo ? MB_YESNO : MB_OK;
    switch (icon) {
    case Icon::None: break;
    case Icon::Information: style |= MB_ICONINFORMATION; break;
    case Icon::Warning: style |= MB_ICONWARNING; break;
    case Icon::Error: style |= MB_ICONERROR; break;
    case Icon::Question: style |= MB_ICONQUESTION; break;
    }
    const std::wstring shownText = utf16FromUtf8(text);
    const std::wstring shownCaption = utf16FromUtf8(caption);
    switch (MessageBoxW(owner, shownText.c_str(), shownCaption.c_str(), style)) {
    case IDYES: return Answer::Yes;
    case IDNO: return Answer::No;
    case IDOK: return Answer::Ok;
    // Reached when the call fails with 0, or for a button not listed. A yes-or-no question then
    // counts as No, so nothing is confirmed by accident; a plain message gives Cancel.
    default: return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}

std::optional<std::filesystem::path> chooseOpenFile(HWND owner, const std::vector<FileFilter>& filters)
{
    // Name and pattern of each filter, each ended by a null, the list by one more.
    std::wstring filterList;
    // One filter named Images with the pattern *.png becomes Images, null, *.png, null, and the
    // closing null after the loop ends the list.
    for (const FileFilter& filter : filters) {
        filterList += utf16FromUtf8(filter.name);
        filterList += L'\0';
        filterList += utf16FromUtf8(filter.pattern);
        filterList += L'\0';
    }
    filterList += L'\0';
    // The zeros matter: the dialog reads this buffer as the initial file name, and an empty one
    // means no suggestion.
    std::wstring name(32768, L'\0');
    OPENFILENAMEW request{};
    request.lStructSize = sizeof(request);
    request.hwndOwner = owner;
    request.lpstrFilter = filters.empty() ? nullptr : filterList.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = name.data();
    request.nMaxFile = static_cast<DWORD>(name.size());
    request.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&request)) return std::nullopt;
    // The buffer keeps its full length after the call, so it is cut at the first null; otherwise
    // the path would carry thousands of null characters.
    name.resize(name.find(L'\0'));
    if (name.empty()) return std::nullopt;
    return std::filesystem::path(name);
}

std::optional<std::filesystem::path> chooseFolder(HWND owner, const std::string& title)
{
    ComPtr<IFileDialog> dialog;
    // COM must already be initialised on the calling thread, or the creation fails and the result
    // is empty.
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                reinterpret_cast<void**>(dialog.put()))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The new flags are added to the dialog's defaults, which would be lost if set alone.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    const std::wstring shownTitle = utf16FromUtf8(title);
    dialog->SetTitle(shownTitle.c_str());
    // Cancelling also arrives here as a failure code, so no result is asked for.
    if (FAILED(dialog->Show(owner))) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
    CoTaskText name;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, name.put())) || !name.get() || !*name.get())
        return std::nullopt;
    return std::filesystem::path(name.get());
}

namespace {

constexpr const wchar_t* previewClass = L"QLNPreview";

// The preview's frame answers as any top-level window's does (close box, title
// bar, dragging); it cannot be minimised, which would leave the disabled main
// window with nothing to bring back.
LRESULT CALLBACK previewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MINIMIZE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

bool previewClassReady(HINSTANCE instance)
{
    WNDCLASSEXW preview{};
    preview.cbSize = sizeof(preview);
    if (GetClassInfoExW(instance, previewClass, &preview)) return true;
    preview.lpfnWndProc = previewProc;
    preview.hInstance = instance;
    preview.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    preview.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    preview.lpszClassName = previewClass;
    return RegisterClassExW(&preview) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

void runModalPreview(HINSTANCE instance, HWND owner, const std::string& title, const Image& picture, Size size,
                     int32_t dpi)
{
    const auto at = [&](int pixels) { return MulDiv(pixels, dpi > 0 ? dpi : 96, 96); };
    if (picture.width <= 0 || picture.height <= 0 || size.width <= 0 || size.height <= 0) return;
    // The picture is shown opaque: a static control of the version 6 controls
    // would blend a 32-bit bitmap by its alpha bytes over its own background,
    // and the crop keeps its alpha where it was composited over white.
    std::vector<uint8_t> opaque(picture.pixels.begin(), picture.pixels.end());
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;

    // Nothing below throws: the window is always destroyed and the owner enabled again.
    const std::wstring shownTitle = utf16FromUtf8(title);
    if (!previewClassReady(instance)) return;
    const HWND preview = CreateWindowExW(WS_EX_TOOLWINDOW, previewClass, shownTitle.c_str(),
                                         WS_VISIBLE | (WS_OVERLAPPEDWINDOW & ~WS_MINIMIZEBOX), at(100), at(100),
                                         at(500), at(500),
                                         owner, nullptr, instance, nullptr);
    if (!preview) return;

    GdiObject<HBITMAP> bitmap;
    {
        const WindowDc windowDc(preview);
        if (windowDc) {
            const MemoryDc memory(windowDc.get());
            bitmap = GdiObject<HBITMAP>(CreateCompatibleBitmap(windowDc.get(), size.width, size.height));
            if (memory && bitmap) {
                const Selection drawn(memory.get(), bitmap.get());
                const BITMAPINFO info = topDownBitmap(picture.width, picture.height);
                // The default stretch mode drops and repeats pixels, which a
                // colour picture shows as a grid of coloured dots; halftone
                // averages them (it needs its brush origin set).
                SetStretchBltMode(memory.get(), HALFTONE);
                SetBrushOrgEx(memory.get(), 0, 0, nullptr);
                StretchDIBits(memory.get(), 0, 0, size.width, size.height, 0, 0, picture.width, picture.height,
                              opaque.data(), &info, DIB_RGB_COLORS, SRCCOPY);
            }
        }
    }
    if (bitmap) {
        const HWND shown = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP, at(4), at(4), size.width,
                                           size.height, preview, nullptr, instance, nullptr);
        if (shown) {
            const auto previous = reinterpret_cast<HBITMAP>(
                SendMessageW(shown, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap.get())));
            if (previous && previous != bitmap.get()) DeleteObject(previous);
        }
    }

    if (owner) EnableWindow(owner, FALSE);
    MSG message;
    while (IsWindow(preview)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The program is ending: the main loop must see the quit too.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0) break;
        // Esc closes the preview, wherever in it the key went.
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
            (message.hwnd == preview || IsChild(preview, message.hwnd))) {
            DestroyWindow(preview);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (IsWindow(preview)) DestroyWindow(preview);
    bitmap.reset();
    if (owner) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
}

}  // namespace qln::win32
