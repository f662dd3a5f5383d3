// Segmenting the one tooth inside a user rectangle with the rectangle model.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/types.h"
#include "model/model.h"
#include "model/network.h"
#include "segment/resample.h"

namespace qln {

// Tuning of rectangle segmentation; the defaults are the normal policy.
struct RoiPolicy {
    float darkBoost = 0.65f;     // strength of the dark-crop correction; <= 0 switches it off
    float threshold = -0.25f;    // a grid cell is tooth when its combined logit is at least this
    float margin = 0.36f;        // context added on sides touching the photo border, as a fraction of w or h
    float suppression = 0.4f;    // weight of channel 2's positive part subtracted from channel 0; <= 0: off
    int32_t minAreaDivisor = 40;  // the kept part needs at least (grid cells) / this many cells
};

// The policy of an ordinary rectangle.
inline constexpr RoiPolicy normalRoiPolicy{0.65f, -0.25f, 0.36f, 0.4f, 40};
// The policy for "hard" teeth: a lower threshold that takes in more tissue.
inline constexpr RoiPolicy hardToothRoiPolicy{0.65f, -0.75f, 0.36f, 0.4f, 40};

// One run of the rectangle model on a 3 x 192 x 192 input (the model adds its
// coordinate planes itself).
using RoiPredictor = std::function<Tensor(std::vector<float>)>;

// The context rectangle: rect grown by round(w x margin) / round(h x margin) on each
// side that touches the photo border, unchanged elsewhere.
Rect roiContext(Rect rect, int imageWidth, int imageHeight, float margin);

// The tooth inside rect (clipped to the photo, at least 4 x 4) as one solid object in
// photo pixels, or the default empty Tooth when nothing convincing was found. Throws
// "invalid ROI output" for an empty output or a non-finite logit; passes on model errors.
Tooth wholeToothRoi(const Image& image, Rect rect, const Model& model, const RoiPolicy& policy);
// The same with a model folder's network, whichever file it came from.
Tooth wholeToothRoi(const Image& image, Rect rect, const Network& network, const RoiPolicy& policy);

// The same with any predictor in place of the model's predictRGB.
Tooth wholeToothRoi(const Image& image, Rect rect, const RoiPredictor& predict, const RoiPolicy& policy);

}  // namespace qln
