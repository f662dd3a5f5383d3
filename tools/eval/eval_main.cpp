// quillon-eval: scores the segmentation model and the rectangle model on a folder of
// labelled photos, per source and overall. Results depend only on the inputs and the
// options, never on the thread count.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/proposal_refinement.h"
#include "core/image_io.h"
#include "model/network.h"
#include "segment/proposals.h"
#include "segment/roi.h"
#include "tools/batch/doubt.h"
#include "tools/eval/eval_data.h"
#include "tools/eval/eval_doubt.h"
#include "tools/eval/eval_metrics.h"
#include "tools/eval/eval_roi.h"

using namespace qln;
using namespace qln::eval;

namespace {

// The defaults quoted here are written by hand and must follow those in Options. --help prints
// this text to standard output, an error to standard error after its message.
const char* usage =
    "usage: quillon-eval (--data DIR | --demo DIR) [--seg MODEL] [--roi MODEL] [options]\n"
    "  MODEL is a model folder (its network.bin when present, else its model.bin) or one\n"
    "  network file of either format; its digest file (.sha256) lies beside it\n"
    "  --data DIR       folder with index.csv, images/, labels/\n"
    "  --demo DIR       demo folder with images/demo-NNN.jpg and annotations/demo-NNN.txt\n"
    "  --seg MODEL      segmentation network (models/tooth-seg or a file in it)\n"
    "  --roi MODEL      rectangle network (models/tooth-roi or a file in it)\n"
    "  --fixed-network  a folder's fixed model.bin even where its network.bin is there\n"
    "  --ids FILE       score only the photo ids listed in FILE (one a line)\n"
    "  --source NAME    score only photos of this source\n"
    "  --min-teeth N    skip photos listing fewer than N labelled teeth\n"
    "  --limit N        score at most N photos (after the filters above)\n"
    "  --threads N      worker threads (default 1)\n"
    "  --seed N         seed of the jittered rectangles (default 1)\n"
    "  --jitter F       largest side shift of a jittered rectangle, share of the size (default 0.15)\n"
    "  --refine         also score the proposals refined by the rectangle model (needs --seg and\n"
    "                   --roi), as quillon-batch --refine makes them, and their cost per photo\n"
    "  --doubt          how well each signal of quillon-batch's review page ranks the photos with\n"
    "                   the lowest F1 (of the refined objects with --refine) first\n"
    "  --photos FILE    write id, source, F1 and the signals of every photo to FILE (with --doubt)\n";

// An empty path or source means the option was not given, and a limit of 0 means no limit.
struct Options {
    std::filesystem::path data, demo, seg, roi, ids, photos;
    std::string source;
    int minTeeth = 0, limit = 0, threads = 1;
    uint32_t seed = 1;
    double jitter = 0.15;
    bool refine = false;
    bool doubt = false;
    bool fixedNetwork = false;
};

// used is the number of characters stoi took: "12x" gives 2 of 3 and is refused rather than read
// as 12. Negative numbers pass, so a caller that cannot use them must bound the value itself, as
// --threads does.
int parseInt(const std::string& text, const char* name)
{
    size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size()) throw std::runtime_error(std::string("bad value for ") + name + ": " + text);
    return v;
}

// The options without a value come first and continue, because everything below them consumes the
// next argument too. An option given twice keeps its last value, and a negative seed wraps round:
// -1 becomes 4294967295.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (a == "--refine") {
            o.refine = true;
            continue;
        }
        if (a == "--doubt") {
            o.doubt = true;
            continue;
        }
        if (a == "--fixed-network") {
            o.fixedNetwork = true;
            continue;
        }
        if (k + 1 >= argc) throw std::runtime_error("missing value after " + a);
        const std::string v = argv[++k];
        if (a == "--data") o.data = v;
        else if (a == "--demo") o.demo = v;
        else if (a == "--seg") o.seg = v;
        else if (a == "--roi") o.roi = v;
        else if (a == "--ids") o.ids = v;
        else if (a == "--photos") o.photos = v;
        else if (a == "--source") o.source = v;
        else if (a == "--min-teeth") o.minTeeth = parseInt(v, "--min-teeth");
        else if (a == "--limit") o.limit = parseInt(v, "--limit");
        else if (a == "--threads") o.threads = std::max(1, parseInt(v, "--threads"));
        else if (a == "--seed") o.seed = static_cast<uint32_t>(parseInt(v, "--seed"));
        else if (a == "--jitter") {
            try {
                o.jitter = std::stod(v);
            } catch (const std::exception&) {
                throw std::runtime_error("bad value for --jitter: " + v);
            }
        } else
            throw std::runtime_error("unknown option " + a);
    }
    // Equal emptiness means neither or both were given. These checks wait for the end of the loop
    // so that the order of the options does not matter.
    if (o.data.empty() == o.demo.empty()) throw std::runtime_error("give exactly one of --data and --demo");
    if (o.seg.empty() && o.roi.empty()) throw std::runtime_error("give --seg, --roi or both");
    if (o.refine && (o.seg.empty() || o.roi.empty())) throw std::runtime_error("--refine needs --seg and --roi");
    if (o.doubt && o.seg.empty()) throw std::runtime_error("--doubt needs --seg");
    if (!o.photos.empty() && !o.doubt) throw std::runtime_error("--photos needs --doubt");
    return o;
}

// A model folder gives its network (network.bin unless fixed or absent); any other
// path is one network file, loaded whatever its format.
std::unique_ptr<Network> loadGiven(const std::filesystem::path& path, bool fixed)
{
    // With the error_code form a path that cannot be looked up does not throw here; it counts as
    // no folder and goes on to loadNetworkFile.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return std::make_unique<Network>(
            loadNetwork(path, fixed ? NetworkChoice::fixedOnly : NetworkChoice::preferLarger));
    return std::make_unique<Network>(loadNetworkFile(path));
}

// "<file> (<description>, sha256 <digest>)" for the table headings.
std::string named(const Network& network)
{
    return network.file().string() + " (" + network.description() + ", sha256 " + network.digest() + ")";
}

// Rectangle results of one kind of rectangle under one policy.
struct RoiTotals {
    // Counts and sums only; main divides by teeth when it prints, so each tooth weighs the same. A
    // source of 10 teeth at mean IoU 0.9 and one of 30 at 0.7 pool to (9 + 21) / 40 = 0.75, not
    // 0.8.
    int64_t teeth = 0, empty = 0, good = 0;
    double iou = 0;
    double reachable = 0;  // sum of the IoU a perfect answer inside the rectangle would reach
    void add(const RoiTotals& o)
    {
        teeth += o.teeth, empty += o.empty, good += o.good, iou += o.iou, reachable += o.reachable;
    }
};

constexpr int rectKinds = 2;     // exact box, jittered box
constexpr int policyKinds = 2;   // normal, hard tooth
// The positions match the rects and policies arrays in scorePhoto; reordering one side alone would
// print figures under the wrong names.
const char* rectNames[rectKinds] = {"exact", "jittered"};
const char* policyNames[policyKinds] = {"normal", "hard"};

// Serves twice: as the outcome of one photo, and in main as the running sum of a source, where
// done, error and signals are not used.
struct PhotoResult {
    bool done = false;
    std::string error;
    int64_t teeth = 0;
    MatchTotals seg, ceiling, refined;
    RoiTotals roi[rectKinds][policyKinds];
    double proposalSeconds = 0;  // the segmentation model and the decoder
    double refineSeconds = 0;    // the rectangle model over every proposal
    batch::PhotoSignals signals; // of the objects quillon-batch would write (refined with --refine)
};

// 32-bit FNV-1a. std::hash may differ between libraries, which would change the jittered
// rectangles; this depends on the bytes alone. unsigned char keeps bytes above 127 from being
// sign-extended into the upper bits, and the product is meant to wrap.
uint32_t fnv1a(const std::string& s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Runs the model once per distinct input: both policies see the same network outputs.
class MemoPredictor {
public:
    explicit MemoPredictor(const Network& model) : model_(model) {}
    Tensor operator()(std::vector<float> input)
    {
        // Compares whole inputs, so a result is reused only for an equal one. The search is
        // linear, which suits a memo that lives for a single rectangle.
        for (const auto& [in, out] : memo_)
            if (in == input) return out;
        Tensor out = model_.predictRGB(input);
        memo_.emplace_back(std::move(input), out);
        return out;
    }

private:
    const Network& model_;
    std::vector<std::pair<std::vector<float>, Tensor>> memo_;
};

// Share of the true tooth's pixels that lie inside the rectangle: the best IoU any
// answer confined to the rectangle can reach.
double insideShare(const LabelMap& truth, int32_t label, Rect r)
{
    int64_t all = 0, inside = 0;
    for (int32_t y = 0; y < truth.height; ++y)
        for (int32_t x = 0; x < truth.width; ++x)
            if (truth.ids[static_cast<size_t>(y) * truth.width + x] == label) {
                ++all;
                // The right and bottom sides are exclusive: x = 10 with width 5 covers columns 10
                // to 14. For a tooth of 200 pixels with 150 inside, an answer of just those 150
                // has IoU 150 / 200 = 0.75.
                inside += x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            }
    return all ? static_cast<double>(inside) / all : 0.0;
}

// Runs on several threads at once with the same networks, so what it changes is local: the result,
// the random generator and the memo. seg or roi may be null, which leaves that part of the result
// as constructed.
PhotoResult scorePhoto(const Sample& s, const Options& o, const Network* seg, const Network* roi)
{
    PhotoResult r;
    const Image image = readImage(s.image);
    const LabelMap truth = readLabels(s, image.width, image.height);
    r.teeth = truth.count;
    if (seg) {
        using Clock = std::chrono::steady_clock;
        // The time covers resizing, the network and decoding, but neither reading the files nor
        // the matching below.
        const auto start = Clock::now();
        const Tensor out = seg->predictRGB(resizedRGB(image, 192));
        const auto objects = proposals(image, out);
        const auto decoded = Clock::now();
        r.proposalSeconds = std::chrono::duration<double>(decoded - start).count();
        r.seg = matchInstances(truth, objectsToLabels(objects, image.width, image.height));
        // Made from the labels alone; the network has no part in it, so it is a yardstick for seg
        // and not a result of the model.
        r.ceiling = matchInstances(truth, gridCeiling(truth, 96));
        r.signals = batch::photoSignals(objects, image.width, image.height);
        if (o.refine && roi) {
            const auto refinedStart = Clock::now();
            const auto refined = refineProposals(image, objects, *roi, normalRoiPolicy);
            r.refineSeconds = std::chrono::duration<double>(Clock::now() - refinedStart).count();
            r.refined = matchInstances(truth, objectsToLabels(refined, image.width, image.height));
            // Replaces the signals of the raw proposals, so that --doubt compares signals and F1
            // of the same objects.
            r.signals = batch::photoSignals(refined, image.width, image.height);
        }
    }
    // The rectangles come from the labels and not from the proposals, so the segmentation model's
    // mistakes do not reach these figures.
    if (roi) {
        const auto boxes = instanceBoxes(truth);
        // One generator per photo, seeded from --seed and the id, keeps the jitter the same
        // whichever thread takes the photo and whichever others are chosen. A shared one would tie
        // it to the order of work.
        std::mt19937 random(o.seed ^ fnv1a(s.id));
        const RoiPolicy policies[policyKinds] = {normalRoiPolicy, hardToothRoiPolicy};
        for (size_t t = 0; t < boxes.size(); ++t) {
            if (boxes[t].width <= 0) continue;
            // Both rectangles are made before either is judged, so the numbers drawn from random
            // do not depend on whether the exact one is usable.
            const Rect rects[rectKinds] = {usableRect(boxes[t], image.width, image.height),
                                           jitteredRect(boxes[t], image.width, image.height, o.jitter, random)};
            for (int k = 0; k < rectKinds; ++k) {
                if (rects[k].width <= 0) continue;
                // t counts from 0 and labels from 1, so boxes[0] belongs to label 1. The share
                // depends on the rectangle alone and is worked out once for both policies.
                const double reachable = insideShare(truth, static_cast<int32_t>(t + 1), rects[k]);
                MemoPredictor memo(*roi);
                const RoiPredictor predict = [&memo](std::vector<float> in) { return memo(std::move(in)); };
                for (int p = 0; p < policyKinds; ++p) {
                    const Tooth found = wholeToothRoi(image, rects[k], predict, policies[p]);
                    const double iou = objectIou(found, truth, static_cast<int32_t>(t + 1));
                    RoiTotals& tot = r.roi[k][p];
                    // A tooth with an empty answer still counts here, so it stays in the means
                    // instead of dropping out of them.
                    ++tot.teeth;
                    tot.empty += isEmpty(found);
                    tot.good += iou >= 0.9;
                    tot.iou += iou;
                    tot.reachable += reachable;
                }
            }
        }
    }
    r.done = true;
    return r;
}

void progress(size_t done, size_t total)
{
    const int width = 40;
    // Multiplied before dividing, since done / total in whole numbers would be 0 until the end: 5
    // of 20 gives 40 * 5 / 20 = 10 marks. A total of 0 shows a full bar.
    const int filled = total ? static_cast<int>(width * done / total) : width;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(),
                 done, total);
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

}  // namespace

// Chooses the photos, loads the networks, scores on the worker threads, then sums and prints on
// this thread alone. Returns 0 when every chosen photo was scored, 1 when some failed, and 2 when
// an exception ended the run, such as a bad option or an unreadable index.
int main(int argc, char** argv)
{
    try {
        const Options o = parseOptions(argc, argv);
        auto samples = o.data.empty() ? readDemoFolder(o.demo) : readIndex(o.data);
        // Optional, so that an id file without ids chooses no photo, while no --ids at all chooses
        // without regard to ids.
        std::optional<std::set<std::string>> ids;
        if (!o.ids.empty()) ids = readIdList(o.ids);
        std::vector<Sample> chosen;
        for (auto& s : samples) {
            if (ids && !ids->count(s.id)) continue;
            if (!o.source.empty() && s.source != o.source) continue;
            // A photo whose count is unknown (-1) passes whatever the minimum.
            if (s.teeth >= 0 && s.teeth < o.minTeeth) continue;
            // Tested after the filters, so the limit counts photos kept, not photos looked at.
            if (o.limit > 0 && static_cast<int>(chosen.size()) >= o.limit) break;
            chosen.push_back(std::move(s));
        }
        if (chosen.empty()) throw std::runtime_error("no photos to score");
        const auto seg = o.seg.empty() ? nullptr : loadGiven(o.seg, o.fixedNetwork);
        const auto roi = o.roi.empty() ? nullptr : loadGiven(o.roi, o.fixedNetwork);

        // One slot per photo, sized before the threads start: a worker writes only the slot it
        // claimed, so the results need no lock.
        std::vector<PhotoResult> results(chosen.size());
        std::atomic<size_t> next{0}, finished{0};
        std::mutex printing;
        const bool terminal = isatty(STDERR_FILENO);
        auto worker = [&] {
            // The atomic increment hands each position to exactly one worker; a worker stops when
            // it draws one past the end.
            for (size_t k; (k = next++) < chosen.size();) {
                try {
                    results[k] = scorePhoto(chosen[k], o, seg.get(), roi.get());
                } catch (const std::exception& e) {
                    // Caught inside the loop, because an exception leaving a thread's function
                    // would end the whole program. The slot's done stays false and the worker goes
                    // on to the next photo.
                    results[k].error = e.what();
                }
                const size_t n = ++finished;
                if (terminal) {
                    std::lock_guard<std::mutex> lock(printing);
                    progress(n, chosen.size());
                }
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < o.threads; ++t) pool.emplace_back(worker);
        // Only after every join may the results be read without a lock.
        for (auto& t : pool) t.join();

        std::vector<std::string> sources;
        for (const auto& s : chosen)
            if (std::find(sources.begin(), sources.end(), s.source) == sources.end()) sources.push_back(s.source);
        sources.push_back("all");
        std::map<std::string, PhotoResult> total;
        std::map<std::string, int64_t> photos;
        int failures = 0;
        // Summed in the order of the photos and not as they finish, since floating-point sums can
        // change with the order of their terms.
        for (size_t k = 0; k < chosen.size(); ++k) {
            const PhotoResult& r = results[k];
            if (!r.done) {
                std::fprintf(stderr, "%s: %s\n", chosen[k].id.c_str(), r.error.c_str());
                ++failures;
                continue;
            }
            // Each scored photo is added to its own source and to "all", so the last row pools the
            // photos rather than averaging the rows above it.
            for (const std::string& key : {chosen[k].source, std::string("all")}) {
                PhotoResult& t = total[key];
                ++photos[key];
                t.teeth += r.teeth;
                t.seg.add(r.seg);
                t.ceiling.add(r.ceiling);
                t.refined.add(r.refined);
                t.proposalSeconds += r.proposalSeconds;
                t.refineSeconds += r.refineSeconds;
                for (int a = 0; a < rectKinds; ++a)
                    for (int p = 0; p < policyKinds; ++p) t.roi[a][p].add(r.roi[a][p]);
            }
        }
        if (seg) {
            std::printf("segmentation: %s\n", named(*seg).c_str());
            std::printf("%-8s %6s %6s %6s %6s %6s %6s %6s | %-21s\n", "source", "photos", "teeth", "P", "R", "F1", "mIoU",
                        "PQ", "grid ceiling F1 mIoU PQ");
            for (const auto& src : sources) {
                // Indexing creates an empty entry for a source whose photos all failed, so it
                // still gets a row, with 0 photos.
                const PhotoResult& t = total[src];
                std::printf("%-8s %6lld %6lld %6.3f %6.3f %6.3f %6.3f %6.3f | %6.3f %6.3f %6.3f\n", src.c_str(),
                            static_cast<long long>(photos[src]), static_cast<long long>(t.teeth), t.seg.precision(),
                            t.seg.recall(), t.seg.f1(), t.seg.meanMatchedIou(), t.seg.panopticQuality(), t.ceiling.f1(),
                            t.ceiling.meanMatchedIou(), t.ceiling.panopticQuality());
            }
        }
        // roi is not null here, as parseOptions refuses --refine without --roi.
        if (seg && o.refine) {
            std::printf("refined by the rectangle model: %s (normal policy)\n", named(*roi).c_str());
            std::printf("%-8s %6s %6s %6s %6s %6s %6s %6s | %s\n", "source", "photos", "teeth", "P", "R", "F1", "mIoU",
                        "PQ", "ms per photo: proposals refine");
            for (const auto& src : sources) {
                const PhotoResult& t = total[src];
                // 1 avoids dividing by zero when no photo of the source was scored. The times are
                // wall-clock times inside a worker, so threads competing for cores raise them.
                const double n = photos[src] ? static_cast<double>(photos[src]) : 1.0;
                std::printf("%-8s %6lld %6lld %6.3f %6.3f %6.3f %6.3f %6.3f | %9.1f %6.1f\n", src.c_str(),
                            static_cast<long long>(photos[src]), static_cast<long long>(t.teeth), t.refined.precision(),
                            t.refined.recall(), t.refined.f1(), t.refined.meanMatchedIou(),
                            t.refined.panopticQuality(), 1000 * t.proposalSeconds / n, 1000 * t.refineSeconds / n);
            }
        }
        if (roi) {
            std::printf("rectangle: %s (jitter %.2f, seed %u)\n", named(*roi).c_str(), o.jitter, o.seed);
            std::printf("%-8s %-9s %-7s %6s %6s %7s %6s | %s\n", "source", "rect", "policy", "teeth", "mIoU", ">=0.9", "empty",
                        "reachable mIoU");
            for (const auto& src : sources)
                for (int a = 0; a < rectKinds; ++a)
                    for (int p = 0; p < policyKinds; ++p) {
                        const RoiTotals& t = total[src].roi[a][p];
                        const double n = t.teeth ? static_cast<double>(t.teeth) : 1.0;
                        std::printf("%-8s %-9s %-7s %6lld %6.3f %7.3f %6.3f | %6.3f\n", src.c_str(), rectNames[a],
                                    policyNames[p], static_cast<long long>(t.teeth), t.iou / n, t.good / n, t.empty / n,
                                    t.reachable / n);
                    }
        }
        if (o.doubt) {
            std::vector<DoubtPhoto> scored;
            // Failed photos are left out, and the rest keep their order, which decides ties in the
            // rankings.
            for (size_t k = 0; k < chosen.size(); ++k)
                if (results[k].done)
                    scored.push_back({chosen[k].id, chosen[k].source,
                                      (o.refine ? results[k].refined : results[k].seg).f1(), results[k].signals});
            printDoubt(scored, stdout);
            if (!o.photos.empty()) {
                std::ofstream file(o.photos);
                // The column names must stay in step with the values streamed below. f1 and the
                // signals are those of the refined objects with --refine.
                file << "id,source,f1,objects,automatic,mean,lowest,low,edge,doubt\n";
                for (const DoubtPhoto& p : scored)
                    file << p.id << ',' << p.source << ',' << p.f1 << ',' << p.signals.objects << ','
                         << p.signals.automatic << ',' << p.signals.meanConfidence << ','
                         << p.signals.lowestConfidence << ',' << p.signals.lowObjects << ','
                         << p.signals.edgeObjects << ',' << batch::doubtScore(p.signals) << '\n';
                // The stream remembers an earlier failure, so this one test covers a file that
                // could not be opened as well as rows that could not be written. The tables are
                // already printed by then.
                if (!file.flush()) throw std::runtime_error(o.photos.string() + ": cannot write");
            }
        }
        // Comes after the tables, so the photos that were scored are still reported.
        if (failures) {
            std::fprintf(stderr, "%d photo(s) could not be scored\n", failures);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-eval: %s\n%s", e.what(), usage);
        return 2;
    }
}
