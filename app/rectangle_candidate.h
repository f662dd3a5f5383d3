// The part of rectangle selection that does not depend on a window: clipping
// the user's rectangle, segmenting it and keeping the result off protected
// neighbours. The desktop program and the batch tool share it, so that a
// rectangle gives the same object in both.
#pragma once

#include <vector>

#include "core/types.h"
#include "model/network.h"
#include "segment/roi.h"

namespace qln {

enum class RectangleVerdict {
    Accepted,      // tooth holds the object to store
    NothingFound,  // under 4 x 4 pixels after clipping, or the model found nothing
    Conflict,      // the protected-neighbour rule rejected the object
};

struct RectangleCandidate {
    RectangleVerdict verdict = RectangleVerdict::NothingFound;
    Tooth tooth;           // the object when accepted
    bool refined = false;  // pixels of a protected neighbour were removed
};

// The rectangle clipped to a width x height photo (it may come out empty).
Rect clipToPhoto(Rect rect, int width, int height);

// The rectangle policy of the "hard tooth" switch: more tissue when hard.
RoiPolicy rectanglePolicy(bool hardTooth);

// Clips rect, segments it with the rectangle network and applies the
// protected-neighbour rule against teeth (exemptIndex is spared; -1 none).
// Exceptions of the segmentation pass through; teeth is never changed.
RectangleCandidate segmentRectangle(const Image& photo, const std::vector<Tooth>& teeth, Rect rect,
                                    const Network& network, const RoiPolicy& policy, int exemptIndex);

}  // namespace qln
