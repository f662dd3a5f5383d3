/*
 * Turns a user's rectangle into an object in stages: clip, segment, then apply the neighbour rule.
 * Each stage can end the work early, and the verdict tells the caller which outcome it got; the
 * tooth is filled in only on acceptance.
 */
#include "app/rectangle_candidate.h"

#include <algorithm>
#include <cstdint>

#include "segment/consolidate.h"

namespace qln {

Rect clipToPhoto(Rect rect, int width, int height)
{
    // 64-bit sums: a rectangle near the integer limits must not wrap around.
    const int64_t left = std::max<int64_t>(rect.x, 0);
    const int64_t top = std::max<int64_t>(rect.y, 0);
    const int64_t right = std::min<int64_t>(width, int64_t{rect.x} + rect.width);
    const int64_t bottom = std::min<int64_t>(height, int64_t{rect.y} + rect.height);
    auto narrow = [](int64_t value) {
        return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    // A rectangle wholly outside gives a negative size, not zero: x = 150, width = 20 in a photo
    // 100 wide yields width -50.
    return {narrow(left), narrow(top), narrow(right - left), narrow(bottom - top)};
}

RoiPolicy rectanglePolicy(bool hardTooth)
{
    return hardTooth ? hardToothRoiPolicy : normalRoiPolicy;
}

RectangleCandidate segmentRectangle(const Image& photo, const std::vector<Tooth>& teeth, Rect rect,
                                    const Network& network, const RoiPolicy& policy, int exemptIndex)
{
    RectangleCandidate result;
    const Rect clipped = clipToPhoto(rect, photo.width, photo.height);
    // Also catches the negative sizes clipToPhoto can return, so the network never sees them. The
    // verdict is still NothingFound from its initial value.
    if (clipped.width < 4 || clipped.height < 4) return result;

    Tooth candidate = wholeToothRoi(photo, clipped, network, policy);
    if (isEmpty(candidate)) return result;

    bool changed = false;
    // Works on the local candidate, before it is moved into the result, so a conflict leaves
    // result.tooth empty.
    if (!respectConfirmedNeighbors(candidate, teeth, exemptIndex, &changed, true)) {
        result.verdict = RectangleVerdict::Conflict;
        return result;
    }
    result.verdict = RectangleVerdict::Accepted;
    result.tooth = std::move(candidate);
    result.refined = changed;
    return result;
}

}  // namespace qln
