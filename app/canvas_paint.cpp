// Painting the canvas: the photo over a transparency checkerboard, the
// objects as tinted masks with a rim, their names, the reference outlines,
// the polygon being drawn and the rubber band; fitting the photo to the canvas.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/app.h"
#include "app/canvas_picture.h"

namespace {

using qln::truncToInt;

constexpr qln::Rgb white{255, 255, 255};
constexpr qln::Rgb referencePen{255, 213, 50};

// 255 x (i / 255)^0.56 rounded half away from zero: quotient and product in
// single precision, the power in double precision.
std::array<uint8_t, 256> brighteningTable(bool brighten)
{
    // Maps each channel value to the one drawn. With brighten off it is the identity, so
    // paintPhoto looks up every channel the same way in both modes.
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        if (!brighten) {
            table[i] = static_cast<uint8_t>(i);
            continue;
        }
        const float quotient = static_cast<float>(i) / 255.0f;
        // An exponent below 1 lifts dark and middle tones while 0 and 255 stay put: 64 gives
        // 0.251, then about 0.461, and ends as 118.
        const double power = std::pow(static_cast<double>(quotient), 0.56);
        const float product = 255.0f * static_cast<float>(power);
        table[i] = static_cast<uint8_t>(std::clamp(std::round(product), 0.0f, 255.0f));
    }
    return table;
}

qln::Point toCanvas(const App& app, qln::Point p)
{
    // Image coordinates name a pixel's top left corner, so lines run along pixel edges, not
    // through centres. truncToInt saturates, which keeps far-off points at a large zoom within
    // int32_t.
    return {truncToInt(app.zoom * p.x + app.offsetX), truncToInt(app.zoom * p.y + app.offsetY)};
}

void drawPolyline(const App& app, qln::CanvasSurface& surface, const std::vector<qln::Point>& points,
                  bool closed, qln::Rgb colour)
{
    // paint passes vertices even when no polygon is being drawn, so an empty list has to be
    // accepted here.
    if (points.empty()) return;
    std::vector<qln::Point> canvasPoints;
    canvasPoints.reserve(points.size());
    for (const qln::Point& p : points) canvasPoints.push_back(toCanvas(app, p));
    surface.polyline(canvasPoints, closed, colour, app.scaled(2));
}

}  // namespace

std::string App::toothName(const qln::Tooth& tooth) { return qln::objectName(tooth); }

void App::paint(qln::CanvasSurface& surface) const
{
    const qln::Size size = shell.clientSize(canvas);
    const int32_t W = size.width;
    const int32_t H = size.height;
    if (W <= 0 || H <= 0) return;

    std::vector<uint32_t> buffer(static_cast<size_t>(W) * H, qln::canvasBackgroundColour);
    const bool showMasks = isChecked(controlId::masks);
    const bool showNames = isChecked(controlId::names);
    const std::array<uint8_t, 256> table = brighteningTable(isChecked(controlId::brighten));
    const bool photo = hasPhoto();
    const qln::CanvasView view{zoom, offsetX, offsetY};

    if (photo) {
        // The masks need the placement computed for the photo, and they tint pixels already in the
        // buffer, so paintPhoto must run before paintMasks.
        const qln::PhotoPlacement placement = qln::placePhoto(image, view, W, H);
        qln::paintPhoto(buffer.data(), W, image, placement, table);
        if (showMasks && !teeth.empty()) qln::paintMasks(buffer.data(), W, teeth, selected, placement, view);
    }

    // Names and lines are drawn straight onto the surface, so the buffer has to be shown first or
    // it would cover them.
    surface.showBuffer(buffer.data(), W, H);
    surface.setFont(font);
    if (!photo) {
        surface.centredText({0, 0, W, H}, "Откройте фотографию или выберите демо", white);
        return;
    }
    if (showNames) {
        for (const qln::Tooth& tooth : teeth) {
            const qln::Point at = qln::nameAnchor(tooth, view);
            surface.text(at.x, at.y, toothName(tooth), qln::nameTextColour, qln::nameBackgroundColour);
        }
    }
    if (showReference)
        for (const auto& outline : reference) drawPolyline(*this, surface, outline, true, referencePen);
    drawPolyline(*this, surface, vertices, false, white);
    // dragging is also set during a brush stroke, hence the check of the tool. The four corners
    // form a closed outline whichever way the drag went.
    if (dragging && tool == Tool::Rectangle) {
        drawPolyline(*this, surface,
                     {{dragStart.x, dragStart.y},
                      {dragLast.x, dragStart.y},
                      {dragLast.x, dragLast.y},
                      {dragStart.x, dragLast.y}},
                     true, white);
    }
}

void App::fitPhoto()
{
    if (!hasPhoto()) return;
    const qln::Size size = shell.clientSize(canvas);
    const double W = size.width;
    const double H = size.height;
    // The smaller ratio makes both sides fit. A 3000 x 1500 photo on a 900 x 600 canvas gives 0.3
    // and 0.4, so zoom is 0.3, offsetX 0 and offsetY (600 - 450) / 2 = 75. The lower bound keeps
    // zoom above zero even for an empty canvas, since placePhoto divides by it; at that bound the
    // offsets may turn negative, with the photo still centred.
    const double z = std::max(0.01, std::min(W / image.width, H / image.height));
    zoom = z;
    offsetX = (W - z * image.width) * 0.5;
    offsetY = (H - z * image.height) * 0.5;
    shell.invalidate(canvas);
}
