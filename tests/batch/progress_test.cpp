// The run's summary: every photo given is counted once, as exported, failed or skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/batch/progress.h"

namespace {

qln::batch::PhotoOutcome outcome(const std::string& status, int teeth, int files, int errors)
{
    qln::batch::PhotoOutcome result;
    result.status = status;
    result.teeth = teeth;
    result.files = files;
    result.errors = errors;
    return result;
}

TEST(RunSummary, EveryPhotoIsExportedFailedOrSkipped)
{
    // An unreadable photo has no write error, yet it failed; a photo whose
    // pictures could not all be written failed too; one never finished (no status) as well.
    const std::vector<qln::batch::PhotoOutcome> outcomes = {
        outcome("ok", 12, 12, 0),        outcome("unreadable", 0, 0, 0), outcome("no teeth", 0, 0, 0),
        outcome("write errors", 5, 3, 2), outcome("model unavailable", 0, 0, 0), outcome("", 0, 0, 0),
        outcome("ok", 1, 1, 0),
    };
    const qln::batch::RunCounts counts = qln::batch::countRun(outcomes);
    EXPECT_EQ(counts.photos, 7u);
    EXPECT_EQ(counts.exported, 2u);
    EXPECT_EQ(counts.failed, 4u);
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_EQ(counts.teeth, 18);
    EXPECT_EQ(counts.files, 16);
    EXPECT_EQ(counts.writeErrors, 2);
    EXPECT_EQ(qln::batch::summaryLine(counts, 2.46, "/runs/dental-1"),
              "photos: 7 (exported: 2, failed: 4, skipped, no teeth: 1), teeth: 18, files: 16, write errors: 2, "
              "elapsed: 2.5 s, export: /runs/dental-1");
    EXPECT_EQ(qln::batch::summaryLine(qln::batch::countRun({}), 0, "x"),
              "photos: 0 (exported: 0, failed: 0, skipped, no teeth: 0), teeth: 0, files: 0, write errors: 0, "
              "elapsed: 0.0 s, export: x");
}

}  // namespace
