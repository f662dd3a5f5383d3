// The overview picture of one photo: the photo scaled down, every object tinted
// and outlined as the canvas shows it but in the colour of its confidence band,
// and its name at the centre of its box, large enough to read on a phone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell.h"
#include "core/types.h"

namespace qln::batch {

// Long side of an overview at most; smaller photos keep their size.
constexpr int32_t overviewLongSide = 1600;

// Colours (0x00RRGGBB) of the confidence bands; a manual object keeps the canvas's
// colour of an included object, an excluded one the canvas's grey.
constexpr uint32_t highBandColour = 0x0022C55E;    // green
constexpr uint32_t mediumBandColour = 0x00F5B914;  // amber
constexpr uint32_t lowBandColour = 0x00EF3B3B;     // red

uint32_t bandColour(const Tooth& tooth);

// Width at which the review page shows an overview, at the least (a column of its
// grid, or a phone's screen 360 pixels wide or more), and the height its names
// have there at the least.
constexpr int32_t cardWidth = 320;
constexpr int32_t legibleNameHeight = 9;

// Dots per glyph dot on an overview this wide, so that a name shown cardWidth
// wide is legibleNameHeight pixels high or more.
int32_t labelScale(int32_t overviewWidth);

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
