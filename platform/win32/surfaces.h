// The drawing surfaces of the canvas and of the demo picker's items on a GDI
// device context.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/shell.h"

namespace qln::win32 {

// A 32-bit top-down device-independent bitmap of width x height, no compression.
BITMAPINFO topDownBitmap(int32_t width, int32_t height);

COLORREF toColorref(Rgb colour);

class GdiCanvasSurface final : public CanvasSurface {
public:
    // dc is the canvas's paint context, repainted the area being repainted.
    GdiCanvasSurface(HDC dc, RECT repainted);
    ~GdiCanvasSurface() override;
    GdiCanvasSurface(const GdiCanvasSurface&) = delete;
    GdiCanvasSurface& operator=(const GdiCanvasSurface&) = delete;

    void showBuffer(const uint32_t* pixels, int32_t width, int32_t height) override;
    void setFont(Handle font) override;
    void text(int32_t x, int32_t y, std::string_view text, Rgb colour, std::optional<Rgb> background) override;
    void centredText(Rect area, std::string_view text, Rgb colour) override;
    void polyline(const std::vector<Point>& points, bool closed, Rgb colour, int32_t penWidth) override;
    void fill(Rgb colour) override;

private:
    HDC dc;
    RECT repainted;
    HGDIOBJ originalFont = nullptr;  // put back before the context is returned
};

class GdiItemSurface final : public ItemSurface {
public:
    // dc is the owner-draw context of one item; font the panel's GUI font.
    GdiItemSurface(HDC dc, HFONT font);
    ~GdiItemSurface() override = default;
    GdiItemSurface(const GdiItemSurface&) = delete;
    GdiItemSurface& operator=(const GdiItemSurface&) = delete;

    void fillItem(Rect area, bool selected) override;
    void picture(int32_t x, int32_t y, const Image& image) override;
    void itemText(Rect area, std::string_view text, bool selected, bool centred) override;

private:
    HDC dc;
    HFONT font;
};

}  // namespace qln::win32
