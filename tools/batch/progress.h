// Progress of a batch run: a bar on a terminal, plain lines otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The photos of a run by what became of them: every photo given is exactly one
// of exported, failed and skipped.
struct RunCounts {
    size_t photos = 0;
    size_t exported = 0;      // "ok": its pictures and manifest are written
    size_t failed = 0;        // isFailure: unreadable, the model failed, or a write failed
    size_t skipped = 0;       // "no teeth": nothing to export
    int64_t teeth = 0;        // objects found
    int64_t files = 0;        // pictures written
    int64_t writeErrors = 0;  // pictures, manifests and overviews that could not be written
};

RunCounts countRun(const std::vector<PhotoOutcome>& outcomes);

// The run's last line: "photos: 5 (exported: 3, failed: 1, skipped, no teeth: 1),
// teeth: 40, files: 39, write errors: 1, elapsed: 2.5 s, export: FOLDER".
std::string summaryLine(const RunCounts& counts, double seconds, const std::string& runFolder);

// "[#####-----] 5/10  2.5 photos/s  0:02 left" for a bar width of columns.
std::string progressBar(size_t done, size_t total, double seconds, int columns);

}  // namespace qln::batch
