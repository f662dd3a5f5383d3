/*
 * Rasterises polygons and round brush dabs into a mask that is stored row by row over its box, and
 * cuts that box down to the set pixels. polygon fills spans between edge crossings and ends in
 * trim; brush first enlarges the box if a dab needs room, then writes one run per row, and leaves
 * trimming to its caller. Coordinates are those of the photo, so a mask offset is found by
 * subtracting the box origin. Box and mask must change together, because coversBox rejects an
 * object whose sizes disagree.
 */
#include "segment/mask_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "segment/mask_scan.h"

namespace qln {
namespace {

// Largest d >= 0 with d * d <= value (value >= 0).
int64_t integerSqrt(int64_t value)
{
    // The double root can be off by one or more for large values, so the two loops settle it in
    // exact integer arithmetic.
    int64_t d = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (d > 0 && d * d > value) --d;
    while ((d + 1) * (d + 1) <= value) ++d;
    return d;
}

// Rounds a column bound into [low, high] without converting an out-of-range double.
int64_t clampedColumn(double value, int64_t low, int64_t high)
{
    // Written as a negated comparison so that NaN also ends up at low.
    if (!(value >= static_cast<double>(low))) return low;
    if (value > static_cast<double>(high)) return high;
    return static_cast<int64_t>(value);
}

}  // namespace

Tooth polygon(const std::vector<Point>& vertices, int imageWidth, int imageHeight)
{
    Tooth tooth;
    if (vertices.size() < 3) return tooth;

    int64_t minX = vertices[0].x, maxX = vertices[0].x, minY = vertices[0].y, maxY = vertices[0].y;
    for (const Point& p : vertices) {
        minX = std::min<int64_t>(minX, p.x);
        maxX = std::max<int64_t>(maxX, p.x);
        minY = std::min<int64_t>(minY, p.y);
        maxY = std::max<int64_t>(maxY, p.y);
    }
    const int64_t left = std::max<int64_t>(minX, 0);
    const int64_t top = std::max<int64_t>(minY, 0);
    // The right end is exclusive, and the bound of 0 covers polygons wholly outside the photo.
    // Vertices from x = -3 to 7 in a photo 5 wide give left 0 and width min(5, 8) - 0 = 5.
    const int64_t width = std::max<int64_t>(std::min<int64_t>(imageWidth, maxX + 1) - left, 0);
    const int64_t height = std::max<int64_t>(std::min<int64_t>(imageHeight, maxY + 1) - top, 0);
    tooth.box = Rect{static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)),
                     static_cast<int32_t>(std::min<int64_t>(top, INT32_MAX)), static_cast<int32_t>(width),
                     static_cast<int32_t>(height)};
    if (width == 0 || height == 0) return tooth;

    tooth.mask.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const int64_t lastColumn = left + width - 1;
    std::vector<double> crossings;
    crossings.reserve(vertices.size());
    for (int64_t row = 0; row < height; ++row) {
        // Rows are sampled at pixel centres, so a vertex at a whole-number y never lies exactly on
        // the sampling line.
        const double t = static_cast<double>(top + row) + 0.5;
        crossings.clear();
        // Starting from the last vertex makes the first edge the one that closes the polygon.
        const Point* p = &vertices.back();
        for (const Point& q : vertices) {
            // True when the ends lie on different sides of t. Horizontal edges therefore drop out
            // and dy below cannot be zero.
            if ((t < p->y) != (t < q.y)) {
                const double dx = static_cast<double>(p->x) - static_cast<double>(q.x);
                const double dy = static_cast<double>(p->y) - static_cast<double>(q.y);
                // For p = (0, 0), q = (4, 4) and t = 1.5 this gives 4 + (-4) * (-2.5) / (-4) =
                // 1.5.
                crossings.push_back(static_cast<double>(q.x) + dx * (t - static_cast<double>(q.y)) / dy);
            }
            p = &q;
        }
        // A closed outline crosses the line an even number of times, so the sorted crossings pair
        // up into inside spans.
        std::sort(crossings.begin(), crossings.end());
        uint8_t* line = tooth.mask.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // A column belongs when its centre lies between the crossings: 1.5 and 4.2 give first
            // = 1 and last = 3. The bounds reach one past each side, so a span outside the box
            // ends with first > last and draws nothing.
            const int64_t first = clampedColumn(std::ceil(crossings[k] - 0.5), left, lastColumn + 1);
            const int64_t last = clampedColumn(std::floor(crossings[k + 1] - 0.5), left - 1, lastColumn);
            if (first <= last) std::memset(line + (first - left), 255, static_cast<size_t>(last - first + 1));
        }
    }
    trim(tooth);
    return tooth;
}

void brush(Tooth& tooth, Point centre, int radius, bool add, int imageWidth, int imageHeight)
{
    const int64_t cx = centre.x, cy = centre.y, r = radius;
    // left and top are inclusive, right and bottom exclusive: centre 2 with radius 3 covers
    // columns 0 to 5. A negative radius leaves the range empty and returns below.
    const int64_t left = std::max<int64_t>(cx - r, 0);
    const int64_t right = std::min<int64_t>(imageWidth, cx + r + 1);
    const int64_t top = std::max<int64_t>(cy - r, 0);
    const int64_t bottom = std::min<int64_t>(imageHeight, cy + r + 1);
    if (right <= left || bottom <= top) return;

    if (add) {
        Rect grown{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                   static_cast<int32_t>(bottom - top)};
        // An object whose mask does not cover its box contributes nothing: its box becomes that of
        // the dab and its old bytes are dropped.
        const bool valid = detail::coversBox(tooth);
        if (valid) {
            const Rect& old = tooth.box;
            const int64_t x0 = std::min<int64_t>(old.x, left), y0 = std::min<int64_t>(old.y, top);
            const int64_t x1 = std::max<int64_t>(int64_t{old.x} + old.width, right);
            const int64_t y1 = std::max<int64_t>(int64_t{old.y} + old.height, bottom);
            grown = Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                         static_cast<int32_t>(y1 - y0)};
        }
        const Rect& old = tooth.box;
        if (!valid || grown.x != old.x || grown.y != old.y || grown.width != old.width ||
            grown.height != old.height) {
            // Built row by row into reserved storage, so that every byte is written once.
            const size_t width = static_cast<size_t>(grown.width);
            std::vector<uint8_t> mask;
            mask.reserve(width * static_cast<size_t>(grown.height));
            // Without a valid old mask both limits equal the new height, so each row takes the
            // blank branch and source is not formed.
            const int64_t oldTop = valid ? int64_t{old.y} - grown.y : grown.height;
            const int64_t oldBottom = valid ? oldTop + old.height : grown.height;
            // An old box at x = 10, width 5, with a dab over columns 7 to 12 grows to x = 7, width
            // 8: 3 zeros, the 5 old bytes, then 8 - 3 - 5 = 0 zeros.
            const size_t leftPad = valid ? static_cast<size_t>(old.x - grown.x) : 0;
            const size_t oldWidth = valid ? static_cast<size_t>(old.width) : 0;
            for (int64_t row = 0; row < grown.height; ++row) {
                if (row < oldTop || row >= oldBottom) {
                    mask.insert(mask.end(), width, 0);
                    continue;
                }
                const uint8_t* source = tooth.mask.data() + static_cast<size_t>(row - oldTop) * oldWidth;
                mask.insert(mask.end(), leftPad, 0);
                mask.insert(mask.end(), source, source + oldWidth);
                mask.insert(mask.end(), width - leftPad - oldWidth, 0);
            }
            // Replaced only after the loop, because old refers to tooth.box and source points into
            // the old mask.
            tooth.box = grown;
            tooth.mask = std::move(mask);
        }
    }

    if (detail::coversBox(tooth)) {
        const Rect& box = tooth.box;
        // An erasing dab may stick out of the box, so its rows and columns are cut to it; erasing
        // does not enlarge the box.
        const int64_t rowFrom = std::max<int64_t>(top, box.y);
        const int64_t rowTo = std::min<int64_t>(bottom, int64_t{box.y} + box.height);
        const int64_t columnFrom = std::max<int64_t>(left, box.x);
        const int64_t columnTo = std::min<int64_t>(right, int64_t{box.x} + box.width);
        const uint8_t value = add ? 255 : 0;
        for (int64_t y = rowFrom; y < rowTo; ++y) {
            // The disc's row is the run of columns with (x - cx)^2 <= r^2 - (y - cy)^2.
            const int64_t reach = integerSqrt(r * r - (y - cy) * (y - cy));
            // Rows stay within r of cy, so the root's argument is not negative. With r = 3 and a
            // row 2 away, 9 - 4 = 5 gives reach 2, hence columns cx - 2 to cx + 2.
            const int64_t from = std::max(columnFrom, cx - reach);
            const int64_t to = std::min(columnTo, cx + reach + 1);
            if (from < to)
                std::memset(tooth.mask.data() + static_cast<size_t>(y - box.y) * box.width + (from - box.x), value,
                            static_cast<size_t>(to - from));
        }
    }
    // Reached even when an erasing dab touches the photo but misses the object.
    tooth.reviewed = false;
}

void trim(Tooth& tooth)
{
    if (!detail::coversBox(tooth)) {
        tooth.box = Rect{};
        tooth.mask.clear();
        return;
    }
    const size_t width = static_cast<size_t>(tooth.box.width);
    const size_t height = static_cast<size_t>(tooth.box.height);
    const uint8_t* bytes = tooth.mask.data();
    size_t minRow = 0;
    while (minRow < height && detail::firstNonzero(bytes + minRow * width, width) == width) ++minRow;
    if (minRow == height) {
        tooth.box = Rect{};
        tooth.mask.clear();
        return;
    }
    // Row minRow has a set pixel, so this upward search stops there at the latest.
    size_t maxRow = height - 1;
    while (detail::firstNonzero(bytes + maxRow * width, width) == width) --maxRow;

    // Rows between the first and the last set row only need a look outside the
    // columns already known to be covered.
    size_t minCol = detail::firstNonzero(bytes + minRow * width, width);
    size_t maxCol = detail::lastNonzero(bytes + minRow * width, width);
    for (size_t row = minRow + 1; row <= maxRow; ++row) {
        const uint8_t* line = bytes + row * width;
        // Searches just the columns left of minCol; a result equal to minCol means none was set
        // there.
        const size_t first = detail::firstNonzero(line, minCol);
        if (first < minCol) minCol = first;
        const size_t tail = width - maxCol - 1;
        const size_t last = detail::lastNonzero(line + maxCol + 1, tail);
        // last counts from maxCol + 1: with width 10, maxCol 5 and a set pixel at last = 1 of the
        // 4 tail bytes, maxCol becomes 7.
        if (last < tail) maxCol = maxCol + 1 + last;
    }

    const Rect box{tooth.box.x + static_cast<int32_t>(minCol), tooth.box.y + static_cast<int32_t>(minRow),
                   static_cast<int32_t>(maxCol - minCol + 1), static_cast<int32_t>(maxRow - minRow + 1)};
    // The new box lies inside the old one, so equal sizes mean equal position and the mask already
    // fits.
    if (box.width == tooth.box.width && box.height == tooth.box.height) return;
    const size_t kept = static_cast<size_t>(box.width) * static_cast<size_t>(box.height);
    // With a capacity of 100, 49 kept bytes move to a new mask and 50 are packed in place.
    if (kept * 2 < tooth.mask.capacity()) {
        // Much smaller: a new exact-size mask, allocated before anything is touched.
        std::vector<uint8_t> mask(kept);
        for (int32_t row = 0; row < box.height; ++row)
            std::memcpy(mask.data() + static_cast<size_t>(row) * box.width, bytes + (minRow + row) * width + minCol,
                        static_cast<size_t>(box.width));
        tooth.mask = std::move(mask);
    } else {
        // Each kept row moves to a lower address, so the rows can be packed in place.
        uint8_t* out = tooth.mask.data();
        // Rows go in ascending order so that none is overwritten before it has moved; memmove is
        // needed because source and target can overlap.
        for (int32_t row = 0; row < box.height; ++row)
            std::memmove(out + static_cast<size_t>(row) * box.width, out + (minRow + row) * width + minCol,
                         static_cast<size_t>(box.width));
        tooth.mask.resize(kept);
    }
    tooth.box = box;
}

}  // namespace qln
