// Rectangles that stand in for a user's drag around one true tooth.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/types.h"
#include "tools/eval/eval_data.h"

namespace qln::eval {

// Tight box of every true instance (index = label - 1; empty box when the label has no pixel).
std::vector<Rect> instanceBoxes(const LabelMap& truth);

// A loose rectangle around box: each side moved outward or inward by up to
// share x the box's size (uniform), clipped to the photo and kept at least 4 x 4.
// The same generator state gives the same rectangle on every platform.
Rect jitteredRect(Rect box, int32_t width, int32_t height, double share, std::mt19937& random);

// box clipped to the photo and grown to at least 4 x 4 inside it (the caller's contract
// for rectangle segmentation); photos smaller than 4 x 4 give an empty rectangle.
Rect usableRect(Rect box, int32_t width, int32_t height);

}  // namespace qln::eval
