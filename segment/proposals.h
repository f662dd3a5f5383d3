// Decoding the whole-photo segmentation model's output into one object per tooth.
#pragma once

#include <vector>

#include "core/types.h"
#include "model/model.h"
#include "segment/resample.h"

namespace qln {

// At most this many objects come out of one recognition run.
inline constexpr int maxProposals = 96;

// Objects for the 5-channel output grid (foreground, core, centre logits; x and y
// offsets to the tooth centre), drawn back at the photo's width x height, automatic,
// with their mean foreground probability as confidence, in instance order; at most 96.
std::vector<Tooth> proposals(const Image& image, const Tensor& output);

}  // namespace qln
