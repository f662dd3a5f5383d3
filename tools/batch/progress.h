// Progress of a batch run: a bar on a terminal, plain lines otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/batch/batch_run.h"

namespace qln::batch {

class Progress {
public:
    Progress(size_t total, bool quiet, bool terminal);
    // One photo finished; errors are always printed, one line naming the photo.
    void photoDone(const std::string& photo, const PhotoOutcome& outcome);
    // Ends the bar's line.
    void finish();

private:
    size_t total_;
    size_t done_ = 0;
    bool quiet_;
    bool terminal_;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "[#####-----] 5/10  2.5 photos/s  0:02 left" for a bar width of columns.
std::string progressBar(size_t done, size_t total, double seconds, int columns);

}  // namespace qln::batch
