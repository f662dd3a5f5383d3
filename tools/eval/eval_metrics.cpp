/*
 * Scores tooth instances pixel by pixel on label maps where 0 is background. Objects are painted
 * into one map, matchInstances compares that map with the true one and returns counts, and these
 * can be added up before any ratio is taken. gridCeiling returns a map of the same form, so it can
 * go through the same matching. objectIou skips the painting and compares one object directly with
 * one label.
 */
#include "tools/eval/eval_metrics.h"

#include <algorithm>
#include <map>

namespace qln::eval {

// Pooling the counts weighs photos by their instances: 1 of 1 right plus 1 of 9 right gives
// precision 2 / 10 = 0.2, not the mean 0.56.
void MatchTotals::add(const MatchTotals& o)
{
    truePositives += o.truePositives;
    falsePositives += o.falsePositives;
    falseNegatives += o.falseNegatives;
    matchedIou += o.matchedIou;
}

// A zero denominator gives 0, so totals without any instance score 0 instead of NaN.
static double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

double MatchTotals::precision() const { return ratio(truePositives, truePositives + falsePositives); }
double MatchTotals::recall() const { return ratio(truePositives, truePositives + falseNegatives); }
double MatchTotals::f1() const
{
    return ratio(2.0 * truePositives, 2.0 * truePositives + falsePositives + falseNegatives);
}
double MatchTotals::meanMatchedIou() const { return ratio(matchedIou, truePositives); }
double MatchTotals::panopticQuality() const
{
    // An unmatched instance on either side counts half: matched IoU 1.6 from 2 matches, with 1
    // false positive and 1 miss, gives 1.6 / 3 = 0.53.
    return ratio(matchedIou, truePositives + 0.5 * falsePositives + 0.5 * falseNegatives);
}

LabelMap objectsToLabels(const std::vector<Tooth>& objects, int32_t width, int32_t height)
{
    LabelMap map;
    map.width = width;
    map.height = height;
    map.ids.assign(static_cast<size_t>(width) * height, 0);
    for (const Tooth& t : objects) {
        if (isEmpty(t)) continue;
        // Counted before clipping, so an object wholly outside the photo still takes a label;
        // matchInstances ignores labels without pixels.
        ++map.count;
        for (int32_t r = 0; r < t.box.height; ++r) {
            const int32_t y = t.box.y + r;
            if (y < 0 || y >= height) continue;
            for (int32_t c = 0; c < t.box.width; ++c) {
                const int32_t x = t.box.x + c;
                if (x < 0 || x >= width) continue;
                if (t.mask[static_cast<size_t>(r) * t.box.width + c]) map.ids[static_cast<size_t>(y) * width + x] = map.count;
            }
        }
    }
    return map;
}

MatchTotals matchInstances(const LabelMap& truth, const LabelMap& predicted)
{
    // Slot 0 collects the background, so ids index directly and must lie in 0..count.
    std::vector<int64_t> areaT(truth.count + 1, 0), areaP(predicted.count + 1, 0);
    std::map<std::pair<int32_t, int32_t>, int64_t> overlap;
    for (size_t k = 0; k < truth.ids.size(); ++k) {
        // One index reads both maps, so they must have the same width and height.
        const int32_t t = truth.ids[k], p = predicted.ids[k];
        ++areaT[t];
        ++areaP[p];
        if (t && p) ++overlap[{t, p}];
    }
    MatchTotals m;
    std::vector<bool> usedT(truth.count + 1, false), usedP(predicted.count + 1, false);
    for (const auto& [key, inter] : overlap) {
        // Shared pixels are in both areas, so they are subtracted once: areas 10 and 8 sharing 6
        // give 6 / 12 = 0.5, no match; sharing 7 gives 7 / 11 = 0.64, a match.
        const double uni = static_cast<double>(areaT[key.first] + areaP[key.second] - inter);
        const double iou = inter / uni;
        // IoU above 0.5 makes a pair exclusive: neither side can reach 0.5 with another.
        if (iou > 0.5 && !usedT[key.first] && !usedP[key.second]) {
            usedT[key.first] = usedP[key.second] = true;
            ++m.truePositives;
            m.matchedIou += iou;
        }
    }
    int64_t nonEmptyT = 0, nonEmptyP = 0;
    for (int32_t t = 1; t <= truth.count; ++t) nonEmptyT += areaT[t] > 0;
    for (int32_t p = 1; p <= predicted.count; ++p) nonEmptyP += areaP[p] > 0;
    m.falseNegatives = nonEmptyT - m.truePositives;
    m.falsePositives = nonEmptyP - m.truePositives;
    return m;
}

LabelMap gridCeiling(const LabelMap& truth, int grid)
{
    const int32_t W = truth.width, H = truth.height;
    std::vector<int32_t> colCell(W), rowCell(H);
    // With W = 10 and grid = 4, columns 0-2 fall in cell 0, 3-4 in 1, 5-7 in 2 and 8-9 in 3. The
    // product is 64-bit so it cannot overflow.
    for (int32_t x = 0; x < W; ++x) colCell[x] = std::min<int64_t>(static_cast<int64_t>(x) * grid / W, grid - 1);
    for (int32_t y = 0; y < H; ++y) rowCell[y] = std::min<int64_t>(static_cast<int64_t>(y) * grid / H, grid - 1);
    std::vector<std::map<int32_t, int64_t>> votes(static_cast<size_t>(grid) * grid);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            ++votes[static_cast<size_t>(rowCell[y]) * grid + colCell[x]][truth.ids[static_cast<size_t>(y) * W + x]];
    std::vector<int32_t> cell(votes.size(), 0);
    for (size_t k = 0; k < votes.size(); ++k) {
        // Labels come in ascending order and only a larger count replaces the best, which settles
        // ties; background votes too and wins its ties.
        int64_t best = -1;
        for (const auto& [label, n] : votes[k])
            if (n > best) best = n, cell[k] = label;
    }
    LabelMap out;
    out.width = W;
    out.height = H;
    // The count is kept even if a small tooth wins no cell and its label vanishes from the map.
    out.count = truth.count;
    out.ids.resize(truth.ids.size());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            out.ids[static_cast<size_t>(y) * W + x] = cell[static_cast<size_t>(rowCell[y]) * grid + colCell[x]];
    return out;
}

double objectIou(const Tooth& object, const LabelMap& truth, int32_t label)
{
    int64_t areaT = 0;
    for (int32_t v : truth.ids) areaT += v == label;
    int64_t inter = 0, areaO = 0;
    if (!isEmpty(object)) {
        for (int32_t r = 0; r < object.box.height; ++r)
            for (int32_t c = 0; c < object.box.width; ++c) {
                if (!object.mask[static_cast<size_t>(r) * object.box.width + c]) continue;
                // Pixels outside the photo still add to the object's area and so lower the IoU.
                ++areaO;
                const int32_t x = object.box.x + c, y = object.box.y + r;
                if (x >= 0 && y >= 0 && x < truth.width && y < truth.height &&
                    truth.ids[static_cast<size_t>(y) * truth.width + x] == label)
                    ++inter;
            }
    }
    const int64_t uni = areaT + areaO - inter;
    return uni > 0 ? static_cast<double>(inter) / uni : 0.0;
}

}  // namespace qln::eval
