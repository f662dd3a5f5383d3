// Tidying a segmented mask: one connected part without holes, and keeping off
// the pixels of neighbours the user has protected.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace qln {

// One horizontal run of pixels found by the flood fill (mask coordinates,
// x1 inclusive).
struct MaskSpan {
    int32_t y = 0;
    int32_t x0 = 0;
    int32_t x1 = 0;
};

// Scan-line flood fill from (x, y) over the pixels that are not yet marked in
// visited and whose set state (nonzero) equals value; 8-connected when diagonal,
// else 4-connected. Marks what it fills, replaces spans by the runs in breadth-first
// order and returns the number of pixels filled (0 for a seed outside or not matching).
uint64_t floodSpans(const std::vector<uint8_t>& mask, int width, int height, int x, int y, bool value,
                    bool diagonal, std::vector<uint8_t>& visited, std::vector<MaskSpan>& spans);

// Keeps one 4-connected part (the one under the box centre when preferCentre and it
// has at least a third of the largest part's pixels, else the largest), fills its
// holes (background is 8-connected) and trims; flags are untouched.
void solidify(Tooth& tooth, bool preferCentre);

// Removes from tooth the pixels it shares with protected neighbours in teeth (reviewed
// ones, and manual ones when protectManual), skipping index skipIndex; *changed tells
// whether any pixel was removed. Returns whether the candidate is still acceptable:
// unchanged, or after solidify non-empty, at least a quarter of its pixels, and free of
// protected pixels. A rejected candidate has already lost pixels.
bool respectConfirmedNeighbors(Tooth& tooth, const std::vector<Tooth>& teeth, int skipIndex, bool* changed,
                               bool protectManual);

}  // namespace qln
