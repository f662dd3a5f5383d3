// Instance scores: one-to-one matching at IoU 0.5, matched IoU, panoptic quality.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"
#include "tools/eval/eval_data.h"

namespace qln::eval {

// Sums over photos; the derived figures are computed from the sums.
struct MatchTotals {
    int64_t truePositives = 0;
    int64_t falsePositives = 0;
    int64_t falseNegatives = 0;
    double matchedIou = 0;            // sum of the IoU of matched pairs

    void add(const MatchTotals& other);
    double precision() const;
    double recall() const;
    double f1() const;
    double meanMatchedIou() const;
    double panopticQuality() const;
};

// Predicted instances as a label map over the photo (0 = none, 1..count); the
// proposals of the program never overlap, so one map holds them all.
LabelMap objectsToLabels(const std::vector<Tooth>& objects, int32_t width, int32_t height);

// Matches predicted and true instances one to one: pairs with IoU above 0.5
// (such pairs can never compete, so the matching is unique).
MatchTotals matchInstances(const LabelMap& truth, const LabelMap& predicted);

// Every true tooth drawn back through the grid x grid cell raster the way the
// decoder draws its objects: a pixel belongs to cell (x * grid / W, y * grid / H),
// and a cell shows the label most of its pixels carry (ties to the lower label).
LabelMap gridCeiling(const LabelMap& truth, int grid);

// IoU of one object with true instance label of the map (0 when both are empty).
double objectIou(const Tooth& object, const LabelMap& truth, int32_t label);

}  // namespace qln::eval
