// The application's drawing surfaces over a QPainter: the canvas and one item
// of the owner-drawn demo picker.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QRect>

#include <functional>

#include "app/shell.h"

namespace qln::qt {

inline QRect toQRect(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }
inline Rect fromQRect(const QRect& r) { return Rect{r.x(), r.y(), r.width(), r.height()}; }
inline QColor toQColor(Rgb c) { return QColor(c.red, c.green, c.blue); }

// A copy of a BGRA picture as an opaque Qt image: the picture's alpha is not
// shown, as a plain bitmap copy would not show it.
QImage opaqueImage(const Image& picture);

class PainterCanvasSurface : public CanvasSurface {
public:
    // area: the part being repainted; fontOf resolves the application's font handles.
    PainterCanvasSurface(QPainter& painter, QRect area, std::function<QFont(Handle)> fontOf);
    void showBuffer(const uint32_t* pixels, int32_t width, int32_t height) override;
    void setFont(Handle font) override;
    void text(int32_t x, int32_t y, std::string_view text, Rgb colour,
              std::optional<Rgb> background) override;
    void centredText(Rect area, std::string_view text, Rgb colour) override;
    void polyline(const std::vector<Point>& points, bool closed, Rgb colour, int32_t penWidth) override;
    void fill(Rgb colour) override;

private:
    QPainter& painter;
    QRect area;
    std::function<QFont(Handle)> fontOf;
};

class PainterItemSurface : public ItemSurface {
public:
    PainterItemSurface(QPainter& painter, const QPalette& palette, const QFont& font);
    void fillItem(Rect area, bool selected) override;
    void picture(int32_t x, int32_t y, const Image& image) override;
    void itemText(Rect area, std::string_view text, bool selected, bool centred) override;

private:
    QPainter& painter;
    const QPalette& palette;
    QFont font;
};

}  // namespace qln::qt
