// How well the signals of quillon-batch's review page find the photos whose objects
// are worst: each signal ranks the photos, most doubtful first, and the first tenth
// and quarter of that order are compared with the tenth and quarter of lowest F1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/batch/doubt.h"

namespace qln::eval {

struct DoubtPhoto {
    std::string id;
    std::string source;
    double f1 = 0;
    batch::PhotoSignals signals;
};

struct DoubtRanking {
    const char* name;
    double (*key)(const batch::PhotoSignals&);  // higher: more doubtful
};

// The rankings compared: each signal alone, then the review page's own score.
const std::vector<DoubtRanking>& doubtRankings();

// Positions of photos ordered by ranking (most doubtful first; ties keep the given order).
std::vector<size_t> rankedByDoubt(const std::vector<DoubtPhoto>& photos, const DoubtRanking& ranking);

// How many of the share * n photos of lowest F1 are among the first share * n of order.
size_t worstFoundFirst(const std::vector<DoubtPhoto>& photos, const std::vector<size_t>& order, double share);

// The table for the photos of each source and of all.
void printDoubt(const std::vector<DoubtPhoto>& photos, std::FILE* out);

}  // namespace qln::eval
