// How far to trust the objects found on one photo, from the objects alone: their
// confidences, their number and how many the photo's edge cuts. The review page
// puts the photos that deserve a look first and says why.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace qln::batch {

// Confidence bands of automatic objects; manual objects (the rectangles of
// --boxes) carry no confidence.
enum class ConfidenceBand { High, Medium, Low, Manual };

// Lower limits of the high and medium bands. On the validation photos the lowest
// confidence of a photo lies between 0.69 and 0.93, the mean between 0.79 and 0.97.
constexpr float highConfidence = 0.9f;
constexpr float mediumConfidence = 0.8f;

ConfidenceBand confidenceBand(const Tooth& tooth);

// A photo needs a look when its objects' mean confidence is below this: on the
// validation photos those are about one in seven, with a mean F1 of 0.17-0.35
// against 0.75 for the others.
constexpr float lookBelowMean = 0.88f;

// Object counts that are unusual on a dental photo, shown as a reason (the
// validation photos hold 1 to 26 proposals, 12 in the middle).
constexpr int32_t fewObjects = 4;    // fewer than this
constexpr int32_t manyObjects = 30;  // more than this

struct PhotoSignals {
    int32_t objects = 0;            // non-empty objects
    int32_t automatic = 0;          // of them automatic, with a confidence
    float meanConfidence = -1;      // over the automatic objects; -1 when there are none
    float lowestConfidence = -1;
    int32_t highObjects = 0;        // automatic objects in each band
    int32_t mediumObjects = 0;
    int32_t lowObjects = 0;
    int32_t edgeObjects = 0;        // objects whose box touches the photo's border
};

PhotoSignals photoSignals(const std::vector<Tooth>& teeth, int32_t width, int32_t height);

// Higher means look at this photo sooner: 1 less the mean confidence, the one
// signal that ranked the photos of lowest F1 first (quillon-eval --doubt; the
// lowest confidence, the share of low objects, objects on the edge and their
// number ranked worse alone and added nothing to it); 0 without automatic objects.
double doubtScore(const PhotoSignals& signals);

// Whether the photo needs a look: nothing found, or a mean confidence below lookBelowMean.
bool needsLook(const PhotoSignals& signals);

}  // namespace qln::batch
