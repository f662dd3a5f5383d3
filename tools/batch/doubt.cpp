/*
 * Boils the objects of one photo down to counts and confidence figures, and derives from these a
 * sort key and a yes-or-no answer. photoSignals makes one pass over the objects and asks
 * confidenceBand about each non-empty one. doubtScore and needsLook read only the finished
 * PhotoSignals, so they need it filled in first.
 */
#include "tools/batch/doubt.h"

#include <algorithm>

namespace qln::batch {

ConfidenceBand confidenceBand(const Tooth& tooth)
{
    // Written as a negated comparison so that NaN, which compares false with everything, lands
    // here too and cannot spoil the sum or the minimum.
    if (!tooth.automatic || !(tooth.confidence >= 0)) return ConfidenceBand::Manual;
    if (tooth.confidence >= highConfidence) return ConfidenceBand::High;
    if (tooth.confidence >= mediumConfidence) return ConfidenceBand::Medium;
    return ConfidenceBand::Low;
}

PhotoSignals photoSignals(const std::vector<Tooth>& teeth, int32_t width, int32_t height)
{
    PhotoSignals signals;
    double sum = 0;
    for (const Tooth& tooth : teeth) {
        if (isEmpty(tooth)) continue;
        ++signals.objects;
        const Rect& box = tooth.box;
        if (box.x <= 0 || box.y <= 0 || box.x + box.width >= width || box.y + box.height >= height)
            ++signals.edgeObjects;
        const ConfidenceBand band = confidenceBand(tooth);
        if (band == ConfidenceBand::Manual) continue;
        ++signals.automatic;
        sum += tooth.confidence;
        // The first automatic object replaces the -1 placeholder, which std::min would otherwise
        // keep for ever.
        signals.lowestConfidence =
            signals.automatic == 1 ? tooth.confidence : std::min(signals.lowestConfidence, tooth.confidence);
        signals.highObjects += band == ConfidenceBand::High;
        signals.mediumObjects += band == ConfidenceBand::Medium;
        signals.lowObjects += band == ConfidenceBand::Low;
    }
    if (signals.automatic > 0) signals.meanConfidence = static_cast<float>(sum / signals.automatic);
    return signals;
}

double doubtScore(const PhotoSignals& signals)
{
    return signals.automatic > 0 ? 1.0 - static_cast<double>(signals.meanConfidence) : 0.0;
}

bool needsLook(const PhotoSignals& signals)
{
    return signals.objects == 0 || (signals.automatic > 0 && signals.meanConfidence < lookBelowMean);
}

}  // namespace qln::batch
