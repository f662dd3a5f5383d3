// The time quillon-batch --threads 1 takes over each hostile file of
// tests/reliability/hostile_rows.h beside one good photo, against the same run
// over a plain photo of the same size (as many pixels, the program's own
// encoder's file) beside the same good photo: the two runs alternate within each
// iteration, so that a shared host's drift moves both alike. Counters: seconds
// of each run, their ratio (hostile_ratio, at most 1.5 wanted), and both
// children's peaks (wait4's ru_maxrss) beside the run's figure.
//   bench_reliability --benchmark_filter=hostileRow
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "reliability/hostile_rows.h"
#include "support/child_peak.h"
#include "tools/batch/memory_budget.h"

namespace {

namespace fs = std::filesystem;

const std::vector<hostile::HostileRow>& rowTable()
{
    static const std::vector<hostile::HostileRow> rows = hostile::hostileRows();
    return rows;
}

void hostileRow(benchmark::State& state)
{
    const hostile::HostileRow& row = rowTable()[static_cast<size_t>(state.range(0))];
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "quillon-batch";
    const fs::path folder = fs::temp_directory_path() / ("qln-hostile-row-" + std::to_string(::getpid()));
    const fs::path in = folder / "in", out = folder / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    const fs::path hostilePhoto = in / row.name, plainPhoto = in / ("plain-" + row.name), good = in / "good.jpg";
    const std::string written = fixtures::writeApart([&]() -> std::string {
        std::string why;
        if (!row.write(hostilePhoto, plainPhoto, why)) return why;
        fixtures::writeModel(folder / "models/tooth-seg",
                             fixtures::constantModelBytes(false, {6.0f, 6.0f, -6.0f, 0.0f, 0.0f}));
        qln::writeImage(good, fixtures::photo(64, 48), true, 90);
        return "written";
    });
    std::error_code ignored;
    if (written != "written") {
        state.SkipWithError(("cannot write the files: " + written).c_str());
        fs::remove_all(folder, ignored);
        return;
    }
    const uint64_t figure = qln::batch::fixedRunBytes(1, 0) +
                            std::max(qln::batch::photoBudget(hostilePhoto), qln::batch::photoBudget(good));
    auto run = [&](const fs::path& photo) {
        const fixtures::MeasuredRun ran = fixtures::runMeasured(
            program,
            {"--threads", "1", "--quiet", "--models", (folder / "models").string(), "--out", out.string(), photo.string(),
             good.string()},
            folder);
        for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path(), ignored);
        return ran;
    };
    double hostileSeconds = 0, plainSeconds = 0;
    fixtures::MeasuredRun hostileRun, plainRun;
    for (auto _ : state) {
        hostileRun = run(hostilePhoto);
        plainRun = run(plainPhoto);
        hostileSeconds += hostileRun.seconds;
        plainSeconds += plainRun.seconds;
        if (hostileRun.exitCode != row.exitCode || plainRun.exitCode != 0) {
            state.SkipWithError(("exit codes " + std::to_string(hostileRun.exitCode) + " and " +
                                 std::to_string(plainRun.exitCode) + ": " + hostileRun.err + plainRun.err)
                                    .c_str());
            break;
        }
    }
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["hostile_s"] = hostileSeconds / runs;
    state.counters["plain_s"] = plainSeconds / runs;
    state.counters["hostile_ratio"] = plainSeconds > 0 ? hostileSeconds / plainSeconds : 0;
    state.counters["hostile_peak_MiB"] = hostileRun.peakBytes / double(1 << 20);
    state.counters["plain_peak_MiB"] = plainRun.peakBytes / double(1 << 20);
    state.counters["figure_MiB"] = figure / double(1 << 20);
    state.counters["file_MB"] = fs::file_size(hostilePhoto) / 1e6;
    state.SetLabel(row.label);
    fs::remove_all(folder, ignored);
}

}  // namespace

BENCHMARK(hostileRow)->DenseRange(0, static_cast<int64_t>(rowTable().size()) - 1)->Iterations(3)->Unit(benchmark::kSecond);
