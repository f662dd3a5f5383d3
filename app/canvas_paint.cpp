// Painting the canvas: the photo over a transparency checkerboard, the
// objects as tinted masks with a rim, their names, the reference outlines,
// the polygon being drawn and the rubber band; fitting the photo to the canvas.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "app/app.h"

namespace {

constexpr uint32_t backgroundColour = 0x0026313B;
constexpr uint32_t selectedColour = 0x0000EAC5;
constexpr uint32_t includedColour = 0x0037A7EF;
constexpr uint32_t excludedColour = 0x00AAAAAA;
constexpr qln::Rgb white{255, 255, 255};
constexpr qln::Rgb nameBackground{35, 45, 55};
constexpr qln::Rgb referencePen{255, 213, 50};
constexpr int32_t checkerCell = 12;

// An integral double limited to [lo, hi] and made an int; values far outside
// the int range (a huge zoom) clamp instead of overflowing.
int32_t clampToRange(double value, int32_t lo, int32_t hi)
{
    if (!(value > lo)) return lo;
    if (value > hi) return hi;
    return static_cast<int32_t>(value);
}

// trunc toward zero to an int, saturating at the int range.
int32_t truncToInt(double value)
{
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    if (std::isnan(value)) return 0;
    if (value <= lowest) return std::numeric_limits<int32_t>::min();
    if (value >= highest) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// 255 x (i / 255)^0.56 rounded half away from zero: quotient and product in
// single precision, the power in double precision.
std::array<uint8_t, 256> brighteningTable(bool brighten)
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        if (!brighten) {
            table[i] = static_cast<uint8_t>(i);
            continue;
        }
        const float quotient = static_cast<float>(i) / 255.0f;
        const double power = std::pow(static_cast<double>(quotient), 0.56);
        const float product = 255.0f * static_cast<float>(power);
        table[i] = static_cast<uint8_t>(std::clamp(std::round(product), 0.0f, 255.0f));
    }
    return table;
}

qln::Point toCanvas(const App& app, qln::Point p)
{
    return {truncToInt(app.zoom * p.x + app.offsetX), truncToInt(app.zoom * p.y + app.offsetY)};
}

void drawPolyline(const App& app, qln::CanvasSurface& surface, const std::vector<qln::Point>& points,
                  bool closed, qln::Rgb colour)
{
    if (points.empty()) return;
    std::vector<qln::Point> canvasPoints;
    canvasPoints.reserve(points.size());
    for (const qln::Point& p : points) canvasPoints.push_back(toCanvas(app, p));
    surface.polyline(canvasPoints, closed, colour, 2);
}

// One third colour, two thirds the pixel underneath, per channel.
inline uint32_t tint(uint32_t current, uint32_t colour)
{
    const uint32_t r = (((colour >> 16) & 0xFF) + 2 * ((current >> 16) & 0xFF)) / 3;
    const uint32_t g = (((colour >> 8) & 0xFF) + 2 * ((current >> 8) & 0xFF)) / 3;
    const uint32_t b = ((colour & 0xFF) + 2 * (current & 0xFF)) / 3;
    return (r << 16) | (g << 8) | b;
}

}  // namespace

std::string App::toothName(const qln::Tooth& tooth)
{
    char number[24];
    std::snprintf(number, sizeof number, "T%03d", static_cast<int>(tooth.id));
    if (tooth.fdi == 0) return number;
    return std::to_string(tooth.fdi) + " (" + number + ")";
}

void App::paint(qln::CanvasSurface& surface) const
{
    const qln::Size size = shell.clientSize(canvas);
    const int32_t W = size.width;
    const int32_t H = size.height;
    if (W <= 0 || H <= 0) return;

    std::vector<uint32_t> buffer(static_cast<size_t>(W) * H, backgroundColour);
    const bool showMasks = isChecked(controlId::masks);
    const bool showNames = isChecked(controlId::names);
    const std::array<uint8_t, 256> table = brighteningTable(isChecked(controlId::brighten));
    const bool photo = hasPhoto();

    if (photo) {
        const int32_t iw = image.width;
        const int32_t ih = image.height;
        const int32_t x0 = clampToRange(std::floor(offsetX), 0, W);
        const int32_t x1 = clampToRange(std::ceil(offsetX + iw * zoom), 0, W);
        const int32_t y0 = clampToRange(std::floor(offsetY), 0, H);
        const int32_t y1 = clampToRange(std::ceil(offsetY + ih * zoom), 0, H);

        // The source column of every covered canvas column and the source row
        // of every covered canvas row: the only divisions by zoom.
        std::vector<int32_t> sourceColumn(static_cast<size_t>(std::max(x1 - x0, 0)));
        std::vector<int32_t> sourceRow(static_cast<size_t>(std::max(y1 - y0, 0)));
        for (int32_t cx = x0; cx < x1; ++cx)
            sourceColumn[cx - x0] = std::clamp(truncToInt((cx - offsetX) / zoom), 0, iw - 1);
        for (int32_t cy = y0; cy < y1; ++cy)
            sourceRow[cy - y0] = std::clamp(truncToInt((cy - offsetY) / zoom), 0, ih - 1);

        const uint8_t* pixels = image.pixels.data();
        for (int32_t cy = y0; cy < y1; ++cy) {
            const uint8_t* sourceLine = pixels + static_cast<size_t>(sourceRow[cy - y0]) * iw * 4;
            // The next canvas row reads a photo row far away: ask for it early.
            const uint8_t* nextLine =
                cy + 1 < y1 ? pixels + static_cast<size_t>(sourceRow[cy + 1 - y0]) * iw * 4 : sourceLine;
            uint32_t* line = buffer.data() + static_cast<size_t>(cy) * W;
            const int32_t cellRow = cy / checkerCell;
            for (int32_t cx = x0; cx < x1; ++cx) {
                const size_t offset = static_cast<size_t>(sourceColumn[cx - x0]) * 4;
                __builtin_prefetch(nextLine + offset);
                const uint8_t* p = sourceLine + offset;
                const uint32_t alpha = p[3];
                const uint32_t b = table[p[0]];
                const uint32_t g = table[p[1]];
                const uint32_t r = table[p[2]];
                if (alpha == 255) {
                    line[cx] = (r << 16) | (g << 8) | b;
                    continue;
                }
                const uint32_t level = ((cellRow + cx / checkerCell) & 1) ? 180 : 220;
                const uint32_t under = (255 - alpha) * level;
                line[cx] = (((r * alpha + under) / 255) << 16) | (((g * alpha + under) / 255) << 8) |
                           ((b * alpha + under) / 255);
            }
        }

        if (showMasks && !teeth.empty()) {
            const int32_t rim = std::max(1, truncToInt(1.0 / zoom));
            std::vector<int32_t> maskColumn;
            for (size_t index = 0; index < teeth.size(); ++index) {
                const qln::Tooth& tooth = teeth[index];
                if (qln::isEmpty(tooth)) continue;
                const uint32_t colour = static_cast<int32_t>(index) == selected ? selectedColour
                                        : tooth.included                        ? includedColour
                                                                                : excludedColour;
                const qln::Rect& box = tooth.box;
                const int32_t left = clampToRange(std::floor(box.x * zoom + offsetX), x0, x1);
                const int32_t top = clampToRange(std::floor(box.y * zoom + offsetY), y0, y1);
                const int32_t right =
                    clampToRange(std::ceil((static_cast<double>(box.x) + box.width) * zoom + offsetX), x0, x1);
                const int32_t bottom =
                    clampToRange(std::ceil((static_cast<double>(box.y) + box.height) * zoom + offsetY), y0, y1);
                if (left >= right || top >= bottom) continue;
                // Mask column of every canvas column of the rectangle, and
                // whether the columns rim pixels to the left and right exist.
                const int32_t w = box.width;
                const int32_t h = box.height;
                maskColumn.resize(static_cast<size_t>(right - left));
                for (int32_t cx = left; cx < right; ++cx) maskColumn[cx - left] = sourceColumn[cx - x0] - box.x;
                const uint8_t* mask = tooth.mask.data();
                for (int32_t cy = top; cy < bottom; ++cy) {
                    const int32_t row = sourceRow[cy - y0] - box.y;
                    if (row < 0 || row >= h) continue;
                    const uint8_t* here = mask + static_cast<size_t>(row) * w;
                    const uint8_t* above = row - rim >= 0 ? mask + static_cast<size_t>(row - rim) * w : nullptr;
                    const uint8_t* below = row + rim < h ? mask + static_cast<size_t>(row + rim) * w : nullptr;
                    if (cy + 1 < bottom) {
                        // The mask rows of the next canvas row lie far below: ask for them early.
                        const int32_t next = sourceRow[cy + 1 - y0] - box.y;
                        for (const int32_t r : {next - rim, next, next + rim}) {
                            if (r < 0 || r >= h) continue;
                            const uint8_t* start = mask + static_cast<size_t>(r) * w;
                            for (int32_t c = 0; c < w; c += 64) __builtin_prefetch(start + c);
                        }
                    }
                    uint32_t* line = buffer.data() + static_cast<size_t>(cy) * W;
                    for (int32_t cx = left; cx < right; ++cx) {
                        const int32_t col = maskColumn[cx - left];
                        if (col < 0 || col >= w || here[col] == 0) continue;
                        const bool interior = above && below && above[col] != 0 && below[col] != 0 &&
                                              col - rim >= 0 && here[col - rim] != 0 && col + rim < w &&
                                              here[col + rim] != 0;
                        line[cx] = interior ? tint(line[cx], colour) : colour;
                    }
                }
            }
        }
    }

    surface.showBuffer(buffer.data(), W, H);
    surface.setFont(font);
    if (!photo) {
        surface.centredText({0, 0, W, H}, "Откройте фотографию или выберите демо", white);
        return;
    }
    if (showNames) {
        for (const qln::Tooth& tooth : teeth) {
            const int32_t x = truncToInt((tooth.box.x + tooth.box.width * 0.5) * zoom + offsetX);
            const int32_t y = truncToInt((tooth.box.y + tooth.box.height * 0.5) * zoom + offsetY);
            surface.text(x, y, toothName(tooth), white, nameBackground);
        }
    }
    if (showReference)
        for (const auto& outline : reference) drawPolyline(*this, surface, outline, true, referencePen);
    drawPolyline(*this, surface, vertices, false, white);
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
    const double z = std::max(0.01, std::min(W / image.width, H / image.height));
    zoom = z;
    offsetX = (W - z * image.width) * 0.5;
    offsetY = (H - z * image.height) * 0.5;
    shell.invalidate(canvas);
}
