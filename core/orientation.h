// Turning a stored picture into its viewing orientation (EXIF Orientation 1-8).
#pragma once

#include <cstdint>

#include "core/types.h"

namespace qln {

// The Orientation value that counts: 2..8 as given, anything else (absent, 0, 9, ...) is 1.
int effectiveOrientation(int exifOrientation);

// The picture as it is meant to be seen: mirrored (2, 4), turned (3, 6, 8) or
// transposed (5, 7); 5..8 swap width and height. Orientation 1 or any value
// outside 2..8 returns the picture unchanged.
Image applyOrientation(Image stored, int orientation);

// Orientation value (tag 274, unsigned 16-bit) of IFD0 in an EXIF block that starts
// with "Exif\0\0"; 1 when the tag is missing, of another type, out of range or unreadable.
int exifOrientation(const uint8_t* exifBlock, size_t size);

}  // namespace qln
