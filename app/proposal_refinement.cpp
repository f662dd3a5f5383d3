#include "app/proposal_refinement.h"

#include "app/rectangle_candidate.h"

namespace qln {

std::vector<Tooth> refineProposals(const Image& photo, const std::vector<Tooth>& proposals,
                                   const Network& rectangleModel, const RoiPolicy& policy)
{
    // The working list is what the collection would hold after each replacement:
    // a refined object is manual there, and so protected from the ones after it.
    std::vector<Tooth> teeth = proposals;
    for (size_t i = 0; i < proposals.size(); ++i) {
        if (isEmpty(proposals[i])) continue;
        RectangleCandidate candidate =
            segmentRectangle(photo, teeth, proposals[i].box, rectangleModel, policy, static_cast<int>(i));
        if (candidate.verdict != RectangleVerdict::Accepted) continue;
        teeth[i].box = candidate.tooth.box;
        teeth[i].mask = std::move(candidate.tooth.mask);
        teeth[i].automatic = false;
    }
    for (size_t i = 0; i < teeth.size(); ++i) teeth[i].automatic = proposals[i].automatic;
    return teeth;
}

}  // namespace qln
