// Turning a stored picture into its viewing orientation (EXIF Orientation 1-8)
// while it is being decoded, so that no second full-size buffer is needed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qln {

// The Orientation value that counts: 2..8 as given, anything else (absent, 0, 9, ...) is 1.
int effectiveOrientation(int exifOrientation);

// Orientation value (tag 274, unsigned 16-bit) of IFD0 in an EXIF block that starts
// with "Exif\0\0"; 1 when the tag is missing, of another type, out of range or unreadable.
int exifOrientation(const uint8_t* exifBlock, size_t size);

// How the stored rows of a W x H picture land in the oriented one. For 1 to 4 each
// stored row becomes one output row (mirrored for 2 and 3, counted from the bottom
// for 3 and 4); 5 to 8 swap width and height and need the rows gathered in strips.
struct OrientationPlan {
    int orientation = 1;
    bool transposes = false;  // 5..8
    bool mirrorsRows = false;  // 2, 3
    bool fromBottom = false;   // 3, 4
};
OrientationPlan orientationPlan(int orientation);

// Reverses the order of the 4-byte pixels of one row in place.
void mirrorRow(uint8_t* row, size_t width);

// Writes stored rows firstRow .. firstRow + rowCount - 1 of a width x height BGRA
// picture (held in strip, stride width * 4) to their places in the oriented
// picture out (height wide, width high) for orientations 5 to 8.
void placeTransposedRows(const uint8_t* strip, int64_t firstRow, int64_t rowCount, int64_t width, int64_t height,
                         int orientation, uint8_t* out);

}  // namespace qln
