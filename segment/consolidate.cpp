/*
 * Reduces a mask to one solid part and settles overlaps with neighbours that must keep their
 * pixels. respectConfirmedNeighbors first clears the shared pixels, then has solidify rebuild what
 * is left, and finally counts the overlap again because the rebuild can set pixels. Both phases of
 * solidify run on floodSpans: one finds the parts of the object, the other the background
 * reachable from the border. The fill works on whole horizontal runs, which Row finds up to eight
 * bytes at a time, and a visited buffer carried from call to call keeps a pixel from being filled
 * twice.
 */
#include "segment/consolidate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "segment/mask_edit.h"
#include "segment/mask_scan.h"

namespace qln {
namespace {

void makeCanonicalEmpty(Tooth& tooth)
{
    tooth.box = Rect{};
    tooth.mask.clear();
}

bool isProtected(const Tooth& neighbour, bool protectManual)
{
    // A review protects a neighbour however it was made; an unreviewed manual one counts only when
    // the caller asks for it.
    return neighbour.reviewed || (protectManual && !neighbour.automatic);
}

// Visits the pixels that the candidate shares with the protected neighbours; clears
// them in the candidate when clear is true. Returns how many there were.
uint64_t sharedPixels(Tooth& tooth, const std::vector<Tooth>& teeth, int skipIndex, bool protectManual, bool clear)
{
    // The caller must have checked that tooth's mask covers its box, since rows are addressed from
    // the box. A negative skipIndex matches no index, so no neighbour is skipped.
    uint64_t shared = 0;
    const Rect& a = tooth.box;
    for (size_t i = 0; i < teeth.size(); ++i) {
        if (static_cast<int64_t>(i) == skipIndex) continue;
        const Tooth& neighbour = teeth[i];
        if (!isProtected(neighbour, protectManual) || !detail::coversBox(neighbour)) continue;
        const Rect& b = neighbour.box;
        // The overlap is taken in 64 bits so that origin plus size cannot overflow. With a.x = 10,
        // width 5 and b.x = 12, width 8 it spans columns 12 to 14: length 3, at offset 2 in mine
        // and 0 in theirs.
        const int64_t left = std::max<int64_t>(a.x, b.x);
        const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
        const int64_t top = std::max<int64_t>(a.y, b.y);
        const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
        if (left >= right || top >= bottom) continue;
        const size_t length = static_cast<size_t>(right - left);
        for (int64_t y = top; y < bottom; ++y) {
            uint8_t* mine = tooth.mask.data() + static_cast<size_t>(y - a.y) * a.width + (left - a.x);
            const uint8_t* theirs = neighbour.mask.data() + static_cast<size_t>(y - b.y) * b.width + (left - b.x);
            uint64_t rowShared = 0;
            // A cleared pixel no longer matches later neighbours, so one shared with two of them
            // counts once here but twice in the counting branch.
            if (clear) {
                for (size_t k = 0; k < length; ++k) {
                    const bool both = mine[k] != 0 && theirs[k] != 0;
                    rowShared += both;
                    mine[k] = both ? 0 : mine[k];
                }
            } else {
                for (size_t k = 0; k < length; ++k) rowShared += mine[k] != 0 && theirs[k] != 0;
            }
            shared += rowShared;
        }
    }
    return shared;
}

// Lane-wise tests on eight mask and visited bytes at once (little-endian words): the
// high bit of a byte lane is set where the pixel matches a fill of the given value.
static_assert(std::endian::native == std::endian::little, "byte lanes are read as little-endian words");
constexpr uint64_t lowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t highBits = 0x8080808080808080ULL;

inline uint64_t word(const uint8_t* bytes)
{
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    return w;
}

// Adding 0x7F to the low seven bits of a lane carries into its high bit unless they are zero, and
// the sum is at most 0xFE, so nothing spills into the next lane. Or-ing w adds bytes whose own
// high bit is set: 0x01 and 0x80 both give 0x80, 0x00 gives 0.
inline uint64_t nonzeroLanes(uint64_t w) { return (((w & lowBits) + lowBits) | w) & highBits; }

inline uint64_t matchLanes(const uint8_t* mask, const uint8_t* seen, bool value)
{
    const uint64_t set = nonzeroLanes(word(mask));
    const uint64_t free = ~nonzeroLanes(word(seen)) & highBits;
    return (value ? set : ~set & highBits) & free;
}

// One row of the fill: its mask bytes, its visited bytes and the value being filled.
struct Row {
    // seen points into the caller's visited buffer, so a Row made before a fill also sees what
    // that fill marks.
    const uint8_t* mask;
    const uint8_t* seen;
    bool value;

    bool matches(int x) const { return seen[x] == 0 && (mask[x] != 0) == value; }

    // First matching column in [from, to], or to + 1.
    int nextMatch(int from, int to) const
    {
        int x = from;
        // A word is read only while its eight columns end at or before to; the rest are tested
        // singly. A from beyond to passes both loops and yields to + 1, which ends the callers'
        // loops.
        for (; x + 8 <= to + 1; x += 8) {
            const uint64_t lanes = matchLanes(mask + x, seen + x, value);
            // The lowest lane is the leftmost column: a first match three bytes in sets bit 31,
            // and 31 / 8 = 3.
            if (lanes != 0) return x + std::countr_zero(lanes) / 8;
        }
        for (; x <= to; ++x)
            if (matches(x)) return x;
        return to + 1;
    }

    // Last column of the matching run that contains from, not past last.
    int runEnd(int from, int last) const
    {
        int x = from + 1;
        for (; x + 8 <= last + 1; x += 8) {
            const uint64_t lanes = ~matchLanes(mask + x, seen + x, value) & highBits;
            if (lanes != 0) return x + std::countr_zero(lanes) / 8 - 1;
        }
        for (; x <= last; ++x)
            if (!matches(x)) return x - 1;
        return last;
    }

    // First column of the matching run that contains from.
    int runStart(int from) const
    {
        int x = from;  // columns below x are still to be looked at
        for (; x >= 8; x -= 8) {
            const uint64_t lanes = ~matchLanes(mask + x - 8, seen + x - 8, value) & highBits;
            // The mismatch nearest to x decides, so the highest lane is taken. With x = 20 the
            // word holds columns 12 to 19; a mismatch at 15 has its top bit at 31, and 12 + 3 + 1
            // = 16 starts the run.
            if (lanes != 0) return x - 8 + (63 - std::countl_zero(lanes)) / 8 + 1;
        }
        for (; x > 0; --x)
            if (!matches(x - 1)) return x;
        return 0;
    }
};

}  // namespace

uint64_t floodSpans(const std::vector<uint8_t>& mask, int width, int height, int x, int y, bool value,
                    bool diagonal, std::vector<uint8_t>& visited, std::vector<MaskSpan>& spans)
{
    // Cleared before the checks, so that a refused seed leaves no runs of an earlier call behind.
    spans.clear();
    if (width <= 0 || height <= 0) return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t total = w * static_cast<size_t>(height);
    if (mask.size() < total || visited.size() < total) return 0;
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;

    const uint8_t* bytes = mask.data();
    uint8_t* seen = visited.data();
    const auto rowAt = [&](int row) {
        const size_t base = static_cast<size_t>(row) * w;
        return Row{bytes + base, seen + base, value};
    };
    // Extends the run through (column, row) both ways, claims it and queues it.
    uint64_t count = 0;
    const auto fillRun = [&](const Row& line, int row, int column) -> int {
        const int first = line.runStart(column);
        const int last = line.runEnd(column, width - 1);
        // The run is marked before it is queued, so no later search can find it again.
        std::memset(seen + static_cast<size_t>(row) * w + first, 1, static_cast<size_t>(last - first + 1));
        spans.push_back(MaskSpan{row, first, last});
        count += static_cast<uint64_t>(last - first + 1);
        return last;
    };

    const Row seedRow = rowAt(y);
    if (!seedRow.matches(x)) return 0;
    fillRun(seedRow, y, x);
    const int reach = diagonal ? 1 : 0;
    for (size_t k = 0; k < spans.size(); ++k) {
        // spans is both the queue and the result. The run is copied because fillRun appends to
        // spans and may move its storage.
        const MaskSpan span = spans[k];
        for (const int row : {span.y - 1, span.y + 1}) {
            if (row < 0 || row >= height) continue;
            const Row line = rowAt(row);
            // A diagonal step reaches one column past either end: run 5 to 9 searches columns 4 to
            // 10 of the adjacent rows, or 5 to 9 when 4-connected. A run found there is filled to
            // its full length, even beyond that range.
            const int to = std::min(span.x1 + reach, width - 1);
            for (int column = line.nextMatch(std::max(span.x0 - reach, 0), to); column <= to;
                 column = line.nextMatch(column + 1, to))
                column = fillRun(line, row, column);
        }
    }
    return count;
}

void solidify(Tooth& tooth, bool preferCentre)
{
    if (!detail::coversBox(tooth)) {
        makeCanonicalEmpty(tooth);
        return;
    }
    const int width = tooth.box.width;
    const int height = tooth.box.height;
    const size_t w = static_cast<size_t>(width);
    const size_t total = tooth.mask.size();
    std::vector<uint8_t> visited(total, 0);

    const int centreRow = height / 2;
    const int centreColumn = width / 2;
    std::vector<MaskSpan> current, largest, centre;
    uint64_t largestCount = 0, centreCount = 0;
    bool haveCentre = false;
    const uint8_t* bytes = tooth.mask.data();
    for (int row = 0; row < height; ++row) {
        const Row line{bytes + static_cast<size_t>(row) * w, visited.data() + static_cast<size_t>(row) * w, true};
        for (int column = line.nextMatch(0, width - 1); column < width; column = line.nextMatch(column + 1, width - 1)) {
            const uint64_t count = floodSpans(tooth.mask, width, height, column, row, true, false, visited, current);
            bool isCentre = false;
            if (preferCentre && !haveCentre) {
                for (const MaskSpan& span : current)
                    if (span.y == centreRow && span.x0 <= centreColumn && centreColumn <= span.x1) isCentre = true;
            }
            // Strictly greater, so the first of equally large parts in scan order stays the
            // largest.
            const bool isLargest = count > largestCount;
            if (isCentre) {
                haveCentre = true;
                centreCount = count;
                // A part that is both centre and largest must be copied, because current is
                // swapped into largest just below. Otherwise a swap will do, since the next fill
                // clears current.
                if (isLargest) centre = current;
                else std::swap(centre, current);
            }
            if (isLargest) {
                largestCount = count;
                std::swap(largest, current);
            }
        }
    }
    if (largestCount == 0) {
        makeCanonicalEmpty(tooth);
        return;
    }
    // With a largest part of 90 pixels, a centre part of 30 is kept (3 * 30 = 90), while one of 29
    // gives way to the largest.
    const std::vector<MaskSpan>& kept = haveCentre && 3 * centreCount >= largestCount ? centre : largest;

    std::memset(tooth.mask.data(), 0, total);
    for (const MaskSpan& span : kept)
        std::memset(tooth.mask.data() + static_cast<size_t>(span.y) * w + span.x0, 255,
                    static_cast<size_t>(span.x1 - span.x0 + 1));

    // Background that the border cannot reach through 8-connected steps is a hole.
    std::memset(visited.data(), 0, total);
    // Marks add up in visited over the whole walk; a seed on the part or on background already
    // reached returns 0 at once.
    for (int column = 0; column < width; ++column) {
        floodSpans(tooth.mask, width, height, column, 0, false, true, visited, current);
        floodSpans(tooth.mask, width, height, column, height - 1, false, true, visited, current);
    }
    for (int row = 0; row < height; ++row) {
        floodSpans(tooth.mask, width, height, 0, row, false, true, visited, current);
        floodSpans(tooth.mask, width, height, width - 1, row, false, true, visited, current);
    }
    // Only border-reached background is visited; everything else is the part or a hole.
    uint8_t* out = tooth.mask.data();
    const uint8_t* reached = visited.data();
    // A reached byte is 1 and becomes 0; an unreached 0 wraps to 255, which fills the holes in the
    // same pass.
    for (size_t i = 0; i < total; ++i) out[i] = static_cast<uint8_t>(reached[i] - 1);

    trim(tooth);
}

bool respectConfirmedNeighbors(Tooth& tooth, const std::vector<Tooth>& teeth, int skipIndex, bool* changed,
                               bool protectManual)
{
    uint64_t removed = 0;
    uint64_t before = 0;
    if (detail::coversBox(tooth)) {
        before = detail::countNonzero(tooth.mask.data(), tooth.mask.size());
        removed = sharedPixels(tooth, teeth, skipIndex, protectManual, true);
    }
    if (changed != nullptr) *changed = removed > 0;
    // Also taken when the mask does not cover its box: nothing was compared, so the candidate
    // passes unchanged.
    if (removed == 0) return true;

    // Clearing can cut the object into pieces, so one is chosen again, with preference for the one
    // at the centre.
    solidify(tooth, true);
    if (isEmpty(tooth)) return false;
    const uint64_t after = detail::countNonzero(tooth.mask.data(), tooth.mask.size());
    // before was counted ahead of the clearing: of 100 pixels, 25 left are enough and 24 are not.
    if (4 * after < before) return false;
    // Filling holes can set protected pixels again, for instance when a neighbour lies wholly
    // inside the candidate, so the overlap is recounted without clearing.
    return sharedPixels(tooth, teeth, skipIndex, protectManual, false) == 0;
}

}  // namespace qln
