// The overview picture of one photo: the photo scaled down, every object tinted
// and outlined as the canvas shows it, and its name at the centre of its box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell.h"
#include "core/types.h"

namespace qln::batch {

// Long side of an overview at most; smaller photos keep their size.
constexpr int32_t overviewLongSide = 1600;

// The size of the overview of a width x height photo.
Size overviewSize(int32_t width, int32_t height);

// The overview as an opaque BGRA picture.
Image overviewPicture(const Image& photo, const std::vector<Tooth>& teeth);

// Draws text (digits, 'T', brackets and spaces; anything else as a blank) in
// white on the name background, centred on (x, y), glyphs scale pixels per dot;
// clipped to the width x height buffer of 0x00RRGGBB pixels.
void drawLabel(uint32_t* pixels, int32_t width, int32_t height, const std::string& text, int32_t x, int32_t y,
               int32_t scale);

}  // namespace qln::batch
