// The time figures of the hostile files on a build without Google Benchmark
// (the Windows one, under Wine or on Windows): for each row of
// tests/reliability/hostile_rows.h, quillon-batch --threads 1 over the hostile
// file beside a good photo and over a plain photo of the same size beside the
// same good photo, alternating, ROUNDS times; one line a row with both mean
// wall times, their ratio and both children's peaks. The same measurement as
// bench_reliability --benchmark_filter=hostileRow.
//   qln-hostile-times PATH-TO-quillon-batch [ROUNDS] [ROW-NAME...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/path_text.h"
#include "reliability/hostile_rows.h"
#include "support/child_peak.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qln-hostile-times PATH-TO-quillon-batch [ROUNDS] [ROW-NAME...]\n");
        return 2;
    }
    const fs::path program = qln::pathFromUtf8(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<std::string> wanted(argv + std::min(argc, 3), argv + argc);
    std::random_device seed;
    const fs::path folder = fs::temp_directory_path() / ("qln-hostile-times-" + std::to_string(seed()));
    const fs::path in = folder / "in", out = folder / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    fixtures::writeModel(folder / "models/tooth-seg", fixtures::constantModelBytes(false, {6.0f, 6.0f, -6.0f, 0.0f, 0.0f}));
    const fs::path good = in / "good.jpg";
    qln::writeImage(good, fixtures::photo(64, 48), true, 90);
    int failures = 0;
    std::printf("%-58s %10s %10s %7s %12s %12s\n", "row", "hostile_s", "plain_s", "ratio", "hostile_MiB", "plain_MiB");
    for (const hostile::HostileRow& row : hostile::hostileRows()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), row.name) == wanted.end()) continue;
        const fs::path hostilePhoto = in / row.name, plainPhoto = in / ("plain-" + row.name);
        std::string why;
        if (!row.write(hostilePhoto, plainPhoto, why)) {
            std::printf("%-58s not written: %s\n", row.label.c_str(), why.c_str());
            continue;
        }
        auto run = [&](const fs::path& photo) {
            const fixtures::MeasuredRun ran = fixtures::runMeasured(
                program,
                {"--threads", "1", "--quiet", "--models", qln::utf8Of(folder / "models"), "--out", qln::utf8Of(out),
                 qln::utf8Of(photo), qln::utf8Of(good)},
                folder);
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path(), ignored);
            return ran;
        };
        double hostileSeconds = 0, plainSeconds = 0;
        fixtures::MeasuredRun hostileRun, plainRun;
        for (int i = 0; i < rounds; ++i) {
            hostileRun = run(hostilePhoto);
            plainRun = run(plainPhoto);
            hostileSeconds += hostileRun.seconds;
            plainSeconds += plainRun.seconds;
        }
        if (hostileRun.exitCode != row.exitCode || plainRun.exitCode != 0) ++failures;
        std::printf("%-58s %10.3f %10.3f %7.3f %12.1f %12.1f%s\n", row.label.c_str(), hostileSeconds / rounds,
                    plainSeconds / rounds, hostileSeconds / plainSeconds, hostileRun.peakBytes / double(1 << 20),
                    plainRun.peakBytes / double(1 << 20),
                    hostileRun.exitCode != row.exitCode || plainRun.exitCode != 0 ? "  (unexpected exit code)" : "");
        std::fflush(stdout);
        std::error_code ignored;
        fs::remove(hostilePhoto, ignored);
        fs::remove(plainPhoto, ignored);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failures == 0 ? 0 : 1;
}
