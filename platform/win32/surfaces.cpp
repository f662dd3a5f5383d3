/*
 * Draws canvas content and picker items on GDI device contexts that the surfaces borrow and do not
 * free. The canvas surface sends UTF-8 text, lines, fills and ready-made pixel buffers to one
 * paint context, and remembers the font it displaced so that its destructor can put it back. The
 * item surface paints one list entry at a time: background, picture, then text over it. Both use
 * topDownBitmap to describe raw pixels and toColorref to turn colours into GDI's form.
 */
#include "platform/win32/surfaces.h"

#include <climits>

#include "core/utf16.h"
#include "platform/win32/holders.h"

namespace qln::win32 {

namespace {

// RECT holds edges, not sizes: x 10, y 20, width 100, height 50 becomes 10, 20, 110, 70.
RECT toRect(Rect area) { return {area.x, area.y, area.x + area.width, area.y + area.height}; }

// GDI counts characters in an int, so a longer text is cut at INT_MAX instead of wrapping to a
// negative count.
int length(const std::wstring& text) { return text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size()); }

}  // namespace

// Uncompressed 32-bit pixels need no colour table and no row padding, so the header alone
// describes rows of width * 4 bytes.
BITMAPINFO topDownBitmap(int32_t width, int32_t height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// COLORREF keeps red in the low byte: red 0x11, green 0x22, blue 0x33 gives 0x00332211, the
// reverse of the buffer's 0x00112233.
COLORREF toColorref(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

// ----- canvas -----

GdiCanvasSurface::GdiCanvasSurface(HDC dc, RECT repainted) : dc(dc), repainted(repainted) {}

GdiCanvasSurface::~GdiCanvasSurface()
{
    if (originalFont) SelectObject(dc, originalFont);
}

// Copies pixel for pixel to the top left corner, without scaling; pixels must hold width * height
// values.
void GdiCanvasSurface::showBuffer(const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return;
    // 0x00RRGGBB in memory order is the blue, green, red, unused layout of a 32-bit DIB.
    const BITMAPINFO info = topDownBitmap(width, height);
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS);
}

void GdiCanvasSurface::setFont(Handle font)
{
    if (font == Handle::none) return;
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
    // Only the first displaced font is the context's own; later calls displace fonts that were set
    // here.
    if (!originalFont && previous && previous != HGDI_ERROR) originalFont = previous;
}

void GdiCanvasSurface::text(int32_t x, int32_t y, std::string_view text, Rgb colour, std::optional<Rgb> background)
{
    const std::wstring shown = utf16FromUtf8(text);
    if (background) {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, toColorref(*background));
    } else {
        SetBkMode(dc, TRANSPARENT);
    }
    SetTextColor(dc, toColorref(colour));
    TextOutW(dc, x, y, shown.c_str(), length(shown));
}

void GdiCanvasSurface::centredText(Rect area, std::string_view text, Rgb colour)
{
    std::wstring shown = utf16FromUtf8(text);
    RECT place = toRect(area);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, toColorref(colour));
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand from
    // becoming an underline.
    DrawTextW(dc, shown.data(), length(shown), &place, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void GdiCanvasSurface::polyline(const std::vector<Point>& points, bool closed, Rgb colour, int32_t penWidth)
{
    if (points.empty()) return;
    const GdiObject<HPEN> pen(CreatePen(PS_SOLID, penWidth, toColorref(colour)));
    if (!pen) return;
    // Declared after pen, so it is destroyed first, while the pen still exists.
    const Selection selected(dc, pen.get());
    MoveToEx(dc, points.front().x, points.front().y, nullptr);
    for (const Point& p : points) LineTo(dc, p.x, p.y);
    // LineTo leaves out its end pixel; this extra segment joins the last point to the first.
    if (closed) LineTo(dc, points.front().x, points.front().y);
}

void GdiCanvasSurface::fill(Rgb colour)
{
    // The only fill is that of a failed paint, black: the stock brush needs no deleting.
    if (colour == Rgb{0, 0, 0}) {
        FillRect(dc, &repainted, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return;
    }
    const GdiObject<HBRUSH> brush(CreateSolidBrush(toColorref(colour)));
    if (brush) FillRect(dc, &repainted, brush.get());
}

// ----- demo picker item -----

GdiItemSurface::GdiItemSurface(HDC dc, HFONT font) : dc(dc), font(font) {}

void GdiItemSurface::fillItem(Rect area, bool selected)
{
    const RECT place = toRect(area);
    // System colour brushes belong to Windows and must not be deleted.
    FillRect(dc, &place, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
}

void GdiItemSurface::picture(int32_t x, int32_t y, const Image& image)
{
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return;
    // BGRA rows are a 32-bit DIB as they are; the alpha byte is not read.
    const BITMAPINFO info = topDownBitmap(image.width, image.height);
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(image.width), static_cast<DWORD>(image.height), 0, 0, 0,
                      static_cast<UINT>(image.height), image.pixels.data(), &info, DIB_RGB_COLORS);
}

void GdiItemSurface::itemText(Rect area, std::string_view text, bool selected, bool centred)
{
    std::wstring shown = utf16FromUtf8(text);
    RECT place = toRect(area);
    const Selection chosenFont(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // Centred text stays on one line; other text starts at the top left and wraps at words within
    // the area.
    const UINT format = centred ? DT_CENTER | DT_VCENTER | DT_SINGLELINE : DT_LEFT | DT_TOP | DT_WORDBREAK;
    DrawTextW(dc, shown.data(), length(shown), &place, format | DT_NOPREFIX);
}

}  // namespace qln::win32
