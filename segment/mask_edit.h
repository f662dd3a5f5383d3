// Building and changing one object's mask by hand: polygons, brush dabs and
// trimming the box to the set pixels. No model is involved.
#pragma once

#include <vector>

#include "core/types.h"

namespace qln {

// A new object holding the pixels whose centres lie inside the closed polygon
// (even-odd rule, crossing pairs inclusive), clipped to the photo and trimmed;
// fewer than 3 vertices or no covered pixel give an empty object.
Tooth polygon(const std::vector<Point>& vertices, int imageWidth, int imageHeight);

// One dab of a round brush of the given radius (rim included), painting 255 when
// add is true (the box grows to hold it) or erasing to 0; clears reviewed unless
// the dab lies wholly outside the photo. Does not trim.
void brush(Tooth& tooth, Point centre, int radius, bool add, int imageWidth, int imageHeight);

// Shrinks the box to the set pixels; an object without any becomes the canonical
// empty object (box {0, 0, 0, 0}, empty mask). Flags are untouched.
void trim(Tooth& tooth);

}  // namespace qln
