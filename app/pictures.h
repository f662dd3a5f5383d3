// The small pictures of the program: demo thumbnails and the crop preview.
#pragma once

#include "app/shell.h"
#include "core/types.h"

namespace qln {

// The box of a thumbnail at 96 DPI.
inline constexpr Size thumbnailBox{112, 64};

// Thumbnail size for a width x height photo in box: the box's width, or its
// height for tall photos, proportions kept up to truncation, never smaller
// than 1 x 1.
Size thumbnailSize(int32_t width, int32_t height, Size box = thumbnailBox);

// The photo sampled by nearest neighbour into its thumbnail size.
Image thumbnail(const Image& photo, Size box = thumbnailBox);

// The same from a reduced decoding of a width x height photo: its thumbnail
// size, sampled by nearest neighbour from the reduced picture.
Image thumbnail(const Image& reduced, int32_t width, int32_t height, Size box = thumbnailBox);

// Display size of a crop in the preview: at most 460 x 420, never enlarged.
Size previewSize(int32_t width, int32_t height);

// Composites a straight-alpha picture over white, in place; alpha unchanged.
void compositeOverWhite(Image& picture);

}  // namespace qln
