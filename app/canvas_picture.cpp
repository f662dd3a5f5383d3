/*
 * Fills a 32-bit canvas buffer with the photo and the object masks, and works out the names of
 * objects and where they go. placePhoto comes first: it clips the photo to the canvas and
 * tabulates which photo column and row each canvas column and row shows. paintPhoto and paintMasks
 * both read those tables, so masks stay aligned with the photo pixel for pixel at any zoom. The
 * masks blend with what the buffer already holds, so the photo has to be painted before them, and
 * all steps of one paint must share the same view.
 */
#include "app/canvas_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qln {
namespace {

constexpr int32_t checkerCell = 12;

// An integral double limited to [lo, hi] and made an int; values far outside
// the int range (a huge zoom) clamp instead of overflowing.
int32_t clampToRange(double value, int32_t lo, int32_t hi)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // at lo and never reaches the cast.
    if (!(value > lo)) return lo;
    if (value > hi) return hi;
    return static_cast<int32_t>(value);
}

// One third colour, two thirds the pixel underneath, per channel.
inline uint32_t tint(uint32_t current, uint32_t colour)
{
    // The weights add up to 3, so a channel reaches at most 765 / 3 = 255 and cannot spill into
    // its neighbour. A colour channel of 255 over 100 gives 455 / 3 = 151.
    const uint32_t r = (((colour >> 16) & 0xFF) + 2 * ((current >> 16) & 0xFF)) / 3;
    const uint32_t g = (((colour >> 8) & 0xFF) + 2 * ((current >> 8) & 0xFF)) / 3;
    const uint32_t b = ((colour & 0xFF) + 2 * (current & 0xFF)) / 3;
    return (r << 16) | (g << 8) | b;
}

}  // namespace

int32_t truncToInt(double value)
{
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    // Casting NaN or an out-of-range double to int is undefined, so these cases are settled before
    // the cast. In range, the fraction is dropped towards zero: -0.8 becomes 0, not -1.
    if (std::isnan(value)) return 0;
    if (value <= lowest) return std::numeric_limits<int32_t>::min();
    if (value >= highest) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

PhotoPlacement placePhoto(const Image& photo, const CanvasView& view, int32_t width, int32_t height)
{
    PhotoPlacement placement;
    const int32_t iw = photo.width;
    const int32_t ih = photo.height;
    // Floor and ceil take in canvas pixels the photo covers only partly. With offsetX 10.4, zoom
    // 0.5 and 100 columns the photo spans 10.4 to 60.4, so x0 is 10 and x1 is 61. A photo wholly
    // off the canvas gives an empty range and empty tables.
    placement.x0 = clampToRange(std::floor(view.offsetX), 0, width);
    placement.x1 = clampToRange(std::ceil(view.offsetX + iw * view.zoom), 0, width);
    placement.y0 = clampToRange(std::floor(view.offsetY), 0, height);
    placement.y1 = clampToRange(std::ceil(view.offsetY + ih * view.zoom), 0, height);
    // The source column of every covered canvas column and the source row of
    // every covered canvas row: the only divisions by zoom.
    placement.sourceColumn.resize(static_cast<size_t>(std::max(placement.x1 - placement.x0, 0)));
    placement.sourceRow.resize(static_cast<size_t>(std::max(placement.y1 - placement.y0, 0)));
    // The clamp is needed for the partly covered first column: at offsetX 10.4 and zoom 0.1,
    // column 10 gives -0.4 / 0.1 = -4, which must become source column 0.
    for (int32_t cx = placement.x0; cx < placement.x1; ++cx)
        placement.sourceColumn[cx - placement.x0] =
            std::clamp(truncToInt((cx - view.offsetX) / view.zoom), 0, iw - 1);
    for (int32_t cy = placement.y0; cy < placement.y1; ++cy)
        placement.sourceRow[cy - placement.y0] = std::clamp(truncToInt((cy - view.offsetY) / view.zoom), 0, ih - 1);
    return placement;
}

void paintPhoto(uint32_t* canvas, int32_t canvasWidth, const Image& photo, const PhotoPlacement& placement,
                const std::array<uint8_t, 256>& table)
{
    const int32_t iw = photo.width;
    const int32_t x0 = placement.x0, x1 = placement.x1, y0 = placement.y0, y1 = placement.y1;
    const uint8_t* pixels = photo.pixels.data();
    for (int32_t cy = y0; cy < y1; ++cy) {
        // Four bytes per pixel in the order blue, green, red, alpha. The row is widened to size_t
        // first so that the product is not computed in 32 bits.
        const uint8_t* sourceLine = pixels + static_cast<size_t>(placement.sourceRow[cy - y0]) * iw * 4;
        // The next canvas row reads a photo row far away: ask for it early.
        const uint8_t* nextLine =
            cy + 1 < y1 ? pixels + static_cast<size_t>(placement.sourceRow[cy + 1 - y0]) * iw * 4 : sourceLine;
        uint32_t* line = canvas + static_cast<size_t>(cy) * canvasWidth;
        const int32_t cellRow = cy / checkerCell;
        for (int32_t cx = x0; cx < x1; ++cx) {
            const size_t offset = static_cast<size_t>(placement.sourceColumn[cx - x0]) * 4;
            __builtin_prefetch(nextLine + offset);
            const uint8_t* p = sourceLine + offset;
            const uint32_t alpha = p[3];
            const uint32_t b = table[p[0]];
            const uint32_t g = table[p[1]];
            const uint32_t r = table[p[2]];
            // Shortcut for opaque pixels; the blend below would give the same value, as the
            // checkerboard's share is then zero.
            if (alpha == 255) {
                line[cx] = (r << 16) | (g << 8) | b;
                continue;
            }
            // Cells are counted in canvas pixels, so the checkerboard stays still while the photo
            // is panned or zoomed. The table changes the photo's channels only, not the board. Red
            // 200 at alpha 128 over level 220 gives (25600 + 27940) / 255 = 209.
            const uint32_t level = ((cellRow + cx / checkerCell) & 1) ? 180 : 220;
            const uint32_t under = (255 - alpha) * level;
            line[cx] = (((r * alpha + under) / 255) << 16) | (((g * alpha + under) / 255) << 8) |
                       ((b * alpha + under) / 255);
        }
    }
}

uint32_t maskColour(const Tooth& tooth, size_t index, int selected)
{
    // Selection takes precedence over the included state. A selected of -1 matches no index,
    // because the comparison is signed and 64 bits wide.
    if (static_cast<int64_t>(index) == selected) return selectedMaskColour;
    return tooth.included ? includedMaskColour : excludedMaskColour;
}

void paintMasks(uint32_t* canvas, int32_t canvasWidth, const std::vector<Tooth>& teeth, int selected,
                const PhotoPlacement& placement, const CanvasView& view)
{
    paintMasks(canvas, canvasWidth, teeth, placement, view,
               [selected](const Tooth& tooth, size_t index) { return maskColour(tooth, index, selected); });
}

// Objects are painted in list order, so where two overlap the later one tints or covers the
// earlier. placement must have been made from the same view and the photo the boxes refer to.
void paintMasks(uint32_t* canvas, int32_t canvasWidth, const std::vector<Tooth>& teeth, const PhotoPlacement& placement,
                const CanvasView& view, const std::function<uint32_t(const Tooth&, size_t)>& colourOf)
{
    const int32_t x0 = placement.x0, x1 = placement.x1, y0 = placement.y0, y1 = placement.y1;
    const double zoom = view.zoom;
    // Rim thickness in mask pixels, chosen to stay about one canvas pixel wide when zoomed out:
    // zoom 0.25 gives 4. When zoomed in the quotient truncates to 0, so it is raised to 1 and the
    // rim is one mask pixel wide.
    const int32_t rim = std::max(1, truncToInt(1.0 / zoom));
    std::vector<int32_t> maskColumn;
    for (size_t index = 0; index < teeth.size(); ++index) {
        const Tooth& tooth = teeth[index];
        if (isEmpty(tooth)) continue;
        const uint32_t colour = colourOf(tooth, index);
        const Rect& box = tooth.box;
        // The limits are those of the placement, not of the canvas, because cx - x0 and cy - y0
        // index its tables below.
        const int32_t left = clampToRange(std::floor(box.x * zoom + view.offsetX), x0, x1);
        const int32_t top = clampToRange(std::floor(box.y * zoom + view.offsetY), y0, y1);
        const int32_t right =
            clampToRange(std::ceil((static_cast<double>(box.x) + box.width) * zoom + view.offsetX), x0, x1);
        const int32_t bottom =
            clampToRange(std::ceil((static_cast<double>(box.y) + box.height) * zoom + view.offsetY), y0, y1);
        if (left >= right || top >= bottom) continue;
        // Mask column of every canvas column of the rectangle.
        const int32_t w = box.width;
        const int32_t h = box.height;
        maskColumn.resize(static_cast<size_t>(right - left));
        // The rounding outwards can include a canvas column whose source lies just outside the
        // box, so entries may be negative or reach w; the pixel loop skips those.
        for (int32_t cx = left; cx < right; ++cx) maskColumn[cx - left] = placement.sourceColumn[cx - x0] - box.x;
        const uint8_t* mask = tooth.mask.data();
        for (int32_t cy = top; cy < bottom; ++cy) {
            const int32_t row = placement.sourceRow[cy - y0] - box.y;
            if (row < 0 || row >= h) continue;
            const uint8_t* here = mask + static_cast<size_t>(row) * w;
            // A null row means that the neighbour at rim distance lies outside the box. It counts
            // as background, so an object touching the edge of its box still gets a rim there.
            const uint8_t* above = row - rim >= 0 ? mask + static_cast<size_t>(row - rim) * w : nullptr;
            const uint8_t* below = row + rim < h ? mask + static_cast<size_t>(row + rim) * w : nullptr;
            if (cy + 1 < bottom) {
                // The mask rows of the next canvas row lie far below: ask for them early.
                const int32_t next = placement.sourceRow[cy + 1 - y0] - box.y;
                for (const int32_t r : {next - rim, next, next + rim}) {
                    if (r < 0 || r >= h) continue;
                    const uint8_t* start = mask + static_cast<size_t>(r) * w;
                    for (int32_t c = 0; c < w; c += 64) __builtin_prefetch(start + c);
                }
            }
            uint32_t* line = canvas + static_cast<size_t>(cy) * canvasWidth;
            for (int32_t cx = left; cx < right; ++cx) {
                const int32_t col = maskColumn[cx - left];
                if (col < 0 || col >= w || here[col] == 0) continue;
                // A pixel is interior when its four neighbours at rim distance, up, down, left and
                // right, are all set; diagonals are not looked at. The bounds tests stand before
                // the lookups they protect. Interior pixels let the photo show through, while rim
                // pixels take the full colour.
                const bool interior = above && below && above[col] != 0 && below[col] != 0 && col - rim >= 0 &&
                                      here[col - rim] != 0 && col + rim < w && here[col + rim] != 0;
                line[cx] = interior ? tint(line[cx], colour) : colour;
            }
        }
    }
}

std::string objectName(const Tooth& tooth)
{
    char number[24];
    // Three digits are a minimum: id 7 gives T007 and id 1234 gives T1234. The buffer holds any
    // 32-bit id.
    std::snprintf(number, sizeof number, "T%03d", static_cast<int>(tooth.id));
    if (tooth.fdi == 0) return number;
    return std::to_string(tooth.fdi) + " (" + number + ")";
}

Point nameAnchor(const Tooth& tooth, const CanvasView& view)
{
    // The anchor is the centre of the box, not of the mask, so for a curved object it can fall
    // beside the mask. A box at x 10 of width 5, at zoom 2 and offsetX 3, gives 12.5 * 2 + 3 = 28.
    return {truncToInt((tooth.box.x + tooth.box.width * 0.5) * view.zoom + view.offsetX),
            truncToInt((tooth.box.y + tooth.box.height * 0.5) * view.zoom + view.offsetY)};
}

}  // namespace qln
