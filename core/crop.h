// Cutting one object out of the photo for export and preview.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace qln {

// The object's box widened by marginPercent of its larger side, clipped to the
// photo; pixels outside the mask transparent, or composited over background
// (B, G, R) and opaque when flatten. Throws std::runtime_error "empty mask", or
// "mask does not cover its box" / "image pixels do not match its size" for records
// that break their size invariants.
Image crop(const Image& image, const Tooth& tooth, int marginPercent, bool flatten,
           std::array<uint8_t, 3> background);

}  // namespace qln
