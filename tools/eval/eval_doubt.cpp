/*
 * Measures how well signals known without any labels point to the photos that came out worst. Each
 * ranking is a key function in one constant table; rankedByDoubt turns a key into an order of
 * positions, and worstFoundFirst compares the head of that order with the photos of lowest F1.
 * printDoubt repeats this for each source and then for all photos, copying the group first so that
 * positions and shares count within it.
 */
#include "tools/eval/eval_doubt.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qln::eval {
namespace {

// A photo without objects is the most doubtful of all under every signal.
constexpr double nothingFound = 1e9;

double lowMean(const batch::PhotoSignals& s) { return s.objects == 0 ? nothingFound : 1.0 - s.meanConfidence; }
double lowLowest(const batch::PhotoSignals& s) { return s.objects == 0 ? nothingFound : 1.0 - s.lowestConfidence; }
double lowShare(const batch::PhotoSignals& s)
{
    return s.objects == 0 ? nothingFound : static_cast<double>(s.lowObjects) / s.objects;
}
double edgeShare(const batch::PhotoSignals& s)
{
    return s.objects == 0 ? nothingFound : static_cast<double>(s.edgeObjects) / s.objects;
}
// How far the count lies outside fewObjects to manyObjects, both ends included. Photos within the
// range tie at 0 and are left in the given order.
double fewOrMany(const batch::PhotoSignals& s)
{
    if (s.objects == 0) return nothingFound;
    if (s.objects < batch::fewObjects) return batch::fewObjects - s.objects;
    if (s.objects > batch::manyObjects) return s.objects - batch::manyObjects;
    return 0;
}
double reviewScore(const batch::PhotoSignals& s) { return s.objects == 0 ? nothingFound : batch::doubtScore(s); }

// Rounded to the nearest count but at least 1: a tenth of 24 photos is 2, of 4 photos 1. It is 1
// for no photos too, so callers bound their loops or skip an empty group.
size_t shareOf(size_t n, double share) { return std::max<size_t>(1, static_cast<size_t>(std::lround(n * share))); }

}  // namespace

const std::vector<DoubtRanking>& doubtRankings()
{
    static const std::vector<DoubtRanking> rankings = {
        {"mean confidence", lowMean},  {"lowest confidence", lowLowest}, {"share below 0.80", lowShare},
        {"share on the edge", edgeShare}, {"few or many objects", fewOrMany}, {"review page's doubt", reviewScore},
    };
    return rankings;
}

std::vector<size_t> rankedByDoubt(const std::vector<DoubtPhoto>& photos, const DoubtRanking& ranking)
{
    std::vector<size_t> order(photos.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ranking.key(photos[a].signals) > ranking.key(photos[b].signals);
    });
    return order;
}

size_t worstFoundFirst(const std::vector<DoubtPhoto>& photos, const std::vector<size_t>& order, double share)
{
    const size_t k = shareOf(photos.size(), share);
    std::vector<size_t> byF1(photos.size());
    std::iota(byF1.begin(), byF1.end(), size_t{0});
    // Among photos of equal F1 at the cut, the earlier ones count as the worst.
    std::stable_sort(byF1.begin(), byF1.end(), [&](size_t a, size_t b) { return photos[a].f1 < photos[b].f1; });
    std::vector<bool> worst(photos.size(), false);
    for (size_t i = 0; i < k && i < byF1.size(); ++i) worst[byF1[i]] = true;
    size_t found = 0;
    for (size_t i = 0; i < k && i < order.size(); ++i) found += worst[order[i]];
    return found;
}

void printDoubt(const std::vector<DoubtPhoto>& photos, std::FILE* out)
{
    std::vector<std::string> sources;
    for (const DoubtPhoto& p : photos)
        if (std::find(sources.begin(), sources.end(), p.source) == sources.end()) sources.push_back(p.source);
    sources.push_back("all");
    std::fprintf(out, "doubt: the photos of lowest F1 among the first photos of each ranking\n");
    std::fprintf(out, "%-8s %-22s %6s | %-17s %-17s | %s\n", "source", "ranking", "photos", "worst 10 % found",
                 "worst 25 % found", "mean F1 of the first 10 %, 25 %, all");
    for (const std::string& source : sources) {
        std::vector<DoubtPhoto> chosen;
        for (const DoubtPhoto& p : photos)
            if (source == "all" || p.source == source) chosen.push_back(p);
        if (chosen.empty()) continue;
        const size_t n = chosen.size();
        const size_t k10 = shareOf(n, 0.10), k25 = shareOf(n, 0.25);
        double all = 0;
        for (const DoubtPhoto& p : chosen) all += p.f1;
        auto meanFirst = [&](const std::vector<size_t>& order, size_t k) {
            double sum = 0;
            // k does not exceed n here, since the group is not empty and the shares are below 1,
            // so order[i] stays in range.
            for (size_t i = 0; i < k; ++i) sum += chosen[order[i]].f1;
            return sum / static_cast<double>(k);
        };
        for (const DoubtRanking& ranking : doubtRankings()) {
            const std::vector<size_t> order = rankedByDoubt(chosen, ranking);
            std::fprintf(out, "%-8s %-22s %6zu | %3zu of %3zu       %3zu of %3zu       | %.3f %.3f %.3f\n",
                         source.c_str(), ranking.name, n, worstFoundFirst(chosen, order, 0.10), k10,
                         worstFoundFirst(chosen, order, 0.25), k25, meanFirst(order, k10), meanFirst(order, k25),
                         all / static_cast<double>(n));
        }
        // The hits to expect from a random order: k photos drawn from n hold k * k / n of the k
        // worst. With 100 photos that is 1 for the tenth and 6.25 for the quarter.
        std::fprintf(out, "%-8s %-22s %6zu | %6.1f            %6.1f            |\n", source.c_str(), "chance", n,
                     static_cast<double>(k10) * k10 / n, static_cast<double>(k25) * k25 / n);
    }
}

}  // namespace qln::eval
