/*
 * Translates the application's drawing requests, made in its own types with UTF-8 text, into
 * QPainter calls. Both surfaces hold a reference to a painter owned by the caller, so neither may
 * outlive it, and the pen and font they set stay on that painter afterwards. The canvas surface
 * keeps its font as painter state, so setFont has to come before the text meant to use it; the
 * item surface sets its stored font again for each text. The item surface draws its pictures
 * through opaqueImage, while the canvas draws the caller's pixel buffer directly.
 */
#include "platform/qt/surfaces.h"

#include <QFontMetrics>
#include <QImage>
#include <QPen>
#include <QPolygon>
#include <QString>

namespace qln::qt {

namespace {

// A string_view need not end in a null, so the length is passed along instead of letting Qt search
// for the end.
QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QImage opaqueImage(const Image& picture)
{
    QImage shown(picture.width, picture.height, QImage::Format_RGB32);
    // QImage is null for a zero or negative size or when its memory could not be obtained; the
    // loop must not write to it.
    if (shown.isNull()) return shown;
    const uint8_t* source = picture.pixels.data();
    for (int32_t y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        // The source is read as tightly packed rows of four bytes in the order blue, green, red,
        // alpha. Bytes 10, 20, 30, 40 become qRgb(30, 20, 10), and qRgb sets the alpha to 255, so
        // the 40 is dropped.
        for (int32_t x = 0; x < picture.width; ++x, source += 4)
            line[x] = qRgb(source[2], source[1], source[0]);
    }
    return shown;
}

// ----- canvas -----

PainterCanvasSurface::PainterCanvasSurface(QPainter& painter, QRect area,
                                           std::function<QFont(Handle)> fontOf)
    : painter(painter), area(area), fontOf(std::move(fontOf))
{
}

void PainterCanvasSurface::showBuffer(const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return;
    // The buffer is shown where it lies, without a copy: 0x00RRGGBB is the
    // RGB32 layout, an opaque picture whose top byte Qt does not read.
    const QImage buffer(reinterpret_cast<const uchar*>(pixels), width, height,
                        static_cast<qsizetype>(width) * 4, QImage::Format_RGB32);
    // The QImage only borrows the pixels; they have to stay valid until this call returns.
    painter.drawImage(QPoint(0, 0), buffer);
}

void PainterCanvasSurface::setFont(Handle font) { painter.setFont(fontOf(font)); }

void PainterCanvasSurface::text(int32_t x, int32_t y, std::string_view text, Rgb colour,
                                std::optional<Rgb> background)
{
    const QString shown = toQString(text);
    // Measured with the painter's current font, so the background cell and the baseline both
    // follow the last setFont.
    const QFontMetrics metrics(painter.font());
    if (background) {
        // An opaque text cell: the advance of the text by the font's line height.
        painter.fillRect(QRect(x, y, metrics.horizontalAdvance(shown), metrics.height()),
                         toQColor(*background));
    }
    painter.setPen(toQColor(colour));
    // Qt places text by its baseline while y is the top of the cell: with y = 10 and an ascent of
    // 12 the baseline lies at 22.
    painter.drawText(QPoint(x, y + metrics.ascent()), shown);
}

void PainterCanvasSurface::centredText(Rect area, std::string_view text, Rgb colour)
{
    painter.setPen(toQColor(colour));
    painter.drawText(toQRect(area), Qt::AlignCenter | Qt::TextSingleLine, toQString(text));
}

void PainterCanvasSurface::polyline(const std::vector<Point>& points, bool closed, Rgb colour,
                                    int32_t penWidth)
{
    if (points.empty()) return;
    QPolygon polygon;
    // One place more than the points, for the repeated first point of a closed line.
    polygon.reserve(static_cast<qsizetype>(points.size()) + 1);
    for (const Point& p : points) polygon << QPoint(p.x, p.y);
    if (closed) polygon << QPoint(points.front().x, points.front().y);
    QPen pen(toQColor(colour));
    pen.setWidth(penWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(polygon);
}

// Fills just the area being repainted, not the whole canvas.
void PainterCanvasSurface::fill(Rgb colour) { painter.fillRect(area, toQColor(colour)); }

// ----- demo picker item -----

PainterItemSurface::PainterItemSurface(QPainter& painter, const QPalette& palette, const QFont& font)
    : painter(painter), palette(palette), font(font)
{
}

void PainterItemSurface::fillItem(Rect area, bool selected)
{
    painter.fillRect(toQRect(area), selected ? palette.highlight() : palette.base());
}

void PainterItemSurface::picture(int32_t x, int32_t y, const Image& image)
{
    if (image.width <= 0 || image.height <= 0) return;
    painter.drawImage(QPoint(x, y), opaqueImage(image));
}

void PainterItemSurface::itemText(Rect area, std::string_view text, bool selected, bool centred)
{
    painter.setFont(font);
    painter.setPen(selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text));
    // Centred text stays on one line; other text starts at the top left and wraps within the
    // area's width.
    const int flags = centred ? Qt::AlignCenter | Qt::TextSingleLine
                              : Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    painter.drawText(toQRect(area), flags, toQString(text));
}

}  // namespace qln::qt
