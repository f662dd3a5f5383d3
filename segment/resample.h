// Sampling a photo into the networks' planar RGB input: bilinear with half-pixel
// centres, transparent pixels composited over mid-grey. The trainer reimplements
// both functions, so every step is single precision exactly as written.
#pragma once

#include <vector>

#include "core/types.h"

namespace qln {

// The whole photo stretched to size x size (aspect ratio not kept): 3 planes,
// red, green, blue, values in 0..1.
std::vector<float> resizedRGB(const Image& image, int size);

// The block rect of the photo (it may reach outside: border pixels repeat)
// stretched to size x size, in the same layout as resizedRGB.
std::vector<float> roiRGB(const Image& image, Rect rect, int size);

}  // namespace qln
