// Automatic proposals follow the segmentation model's 96 x 96 grid, so their
// edges are steps of a grid cell. Passing each proposal's box through the
// rectangle model gives the smooth outline the rectangle tool would draw.
#pragma once

#include <vector>

#include "core/types.h"
#include "model/network.h"
#include "segment/roi.h"

namespace qln {

// Each proposal's box, in list order, goes the rectangle tool's way (clipping,
// segmentation, the protected-neighbour rule) as if the user had replaced that
// proposal with a rectangle: refined objects count as drawn by hand, so a later
// one is kept off the earlier ones. Where the rectangle gives nothing or
// conflicts, the proposal stays. Every object keeps its id, FDI number, flags and
// confidence; only box and mask change. Exceptions of the segmentation pass through.
std::vector<Tooth> refineProposals(const Image& photo, const std::vector<Tooth>& proposals,
                                   const Network& rectangleModel, const RoiPolicy& policy);

}  // namespace qln
