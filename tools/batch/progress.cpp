/*
 * Turns the state of a batch run into text: progress on standard error, counts by outcome and the
 * closing summary line. photoDone advances the count by one per call; on a terminal it wipes the
 * bar, prints any messages and draws the bar again, so messages stay above it. finish then ends
 * the bar's line. Progress takes no lock, so calls on one object must not overlap.
 */
#include "tools/batch/progress.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "tools/batch/system.h"

namespace qln::batch {

std::string progressBar(size_t done, size_t total, double seconds, int columns)
{
    // Division rounds down, so the bar is full only once done reaches total: 5 of 10 over 30
    // columns fills 15. An empty run gives a full bar. done must not exceed total, because the
    // subtractions below are unsigned.
    const size_t filled = total == 0 ? columns : done * static_cast<size_t>(columns) / total;
    std::string bar(1, '[');
    bar.append(filled, '#').append(columns - filled, '-').append("] ");
    bar += std::to_string(done) + "/" + std::to_string(total);
    const double rate = seconds > 0 ? done / seconds : 0.0;
    char tail[64];
    if (done > 0 && rate > 0) {
        // With 5 photos left at 2.5 photos/s this is 2 seconds, shown as 0:02. Minutes are not
        // split into hours: 3700 seconds reads 61:40.
        const long left = std::lround((total - done) / rate);
        std::snprintf(tail, sizeof tail, "  %.1f photos/s  %ld:%02ld left", rate, left / 60, left % 60);
    } else {
        std::snprintf(tail, sizeof tail, "  -- photos/s");
    }
    return bar + tail;
}

RunCounts countRun(const std::vector<PhotoOutcome>& outcomes)
{
    RunCounts counts;
    counts.photos = outcomes.size();
    for (const PhotoOutcome& outcome : outcomes) {
        // Failure is tested first, so each photo lands in one group; the sums below include failed
        // photos too.
        if (isFailure(outcome)) ++counts.failed;
        else if (outcome.status == "ok") ++counts.exported;
        else ++counts.skipped;
        counts.teeth += outcome.teeth;
        counts.files += outcome.files;
        counts.writeErrors += outcome.errors;
    }
    return counts;
}

std::string summaryLine(const RunCounts& counts, double seconds, const std::string& runFolder)
{
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    return "photos: " + std::to_string(counts.photos) + " (exported: " + std::to_string(counts.exported) +
           ", failed: " + std::to_string(counts.failed) + ", skipped, no teeth: " + std::to_string(counts.skipped) +
           "), teeth: " + std::to_string(counts.teeth) + ", files: " + std::to_string(counts.files) +
           ", write errors: " + std::to_string(counts.writeErrors) + ", elapsed: " + elapsed +
           " s, export: " + runFolder;
}

Progress::Progress(size_t total, bool quiet, bool terminal) : total_(total), quiet_(quiet), terminal_(terminal) {}

void Progress::photoDone(const std::string& photo, const PhotoOutcome& outcome)
{
    ++done_;
    const bool failed = isFailure(outcome);
    // The bar was left without a newline, so messages would otherwise be appended to it. Errors
    // and notes are printed even when quiet.
    if (terminal_ && barShown_) std::cerr << lineClearing();
    if (failed) std::cerr << "error: " << outcome.message << "\n";
    if (!outcome.note.empty()) std::cerr << "note: " << outcome.note << "\n";
    if (!quiet_ && !terminal_) {
        std::cerr << "[" << done_ << "/" << total_ << "] " << photo << ": " << outcome.status << ", "
                  << outcome.teeth << " teeth, " << outcome.files << " files\n";
    }
    if (!quiet_ && terminal_) {
        // The rate is an average since construction, not the current speed.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::cerr << progressBar(done_, total_, seconds, 30) << std::flush;
        barShown_ = true;
    }
}

void Progress::finish()
{
    // Does nothing when no bar was drawn, so plain output gets no stray blank line.
    if (barShown_) std::cerr << "\n";
    barShown_ = false;
}

}  // namespace qln::batch
