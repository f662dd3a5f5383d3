/*
 * Runs the photos of a batch on several threads and reports what became of each. The workers of
 * processAll call processPhoto, which reads the image, has findTeeth segment it and exports the
 * result into a folder of its own. Trouble with one photo goes into its PhotoOutcome and does not
 * stop the others, but a full disk makes the workers skip the photos not yet started. Outcomes,
 * folder names and the lists from assignBoxes all share the index of the photo list, whatever the
 * order of the work.
 */
#include "tools/batch/batch_run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/proposal_refinement.h"
#include "app/rectangle_candidate.h"
#include "core/error_text.h"
#include "core/image_io.h"
#include "core/path_text.h"
#include "segment/proposals.h"
#include "segment/resample.h"
#include "tools/batch/overview.h"

namespace qln::batch {
namespace {

constexpr size_t maxObjects = 96;

// Quotes a field only where a comma, quote or line break would split the row, and doubles the
// quotes inside: a,"b" becomes "a,""b""".
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string comparable(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal().string();
}

// Big photos go first, so that the run does not end with one thread still working
// on a large photo while the others wait. The results keep the given order.
std::vector<size_t> largestFirst(const std::vector<Photo>& photos)
{
    // A size that cannot be read stays 0 and sorts last; on error file_size returns the largest
    // possible value, which would sort first. Sizes 2, 9, 2 give the order 1, 0, 2, as ties keep
    // the given order.
    std::vector<uintmax_t> sizes(photos.size(), 0);
    for (size_t i = 0; i < photos.size(); ++i) {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(photos[i].path, error);
        if (!error) sizes[i] = size;  // an unreadable photo fails fast wherever it is placed
    }
    std::vector<size_t> order(photos.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

// A photo folder the disk left empty is taken away again.
void removeIfEmpty(const std::filesystem::path& folder, PhotoOutcome& outcome)
{
    std::error_code error;
    // remove does not delete a folder with contents, so a file that turns up after the test is
    // kept. folderMade is cleared only when the folder is really gone.
    if (std::filesystem::is_empty(folder, error) && !error && std::filesystem::remove(folder, error))
        outcome.folderMade = false;
}

// Catches its own failures, so a lost overview costs one error and the result of the export
// stands, along with any message it left. SystemFailure is handled apart because its code tells
// whether the disk is full.
void writeOverview(const Image& image, const std::vector<Tooth>& teeth, const std::filesystem::path& folder,
                   PhotoOutcome& outcome)
{
    const std::filesystem::path path = folder / "overview.jpg";
    try {
        writeImage(path, overviewPicture(image, teeth), true, 90);
        outcome.overview = true;
    } catch (const SystemFailure& error) {
        ++outcome.errors;
        outcome.diskFull = outcome.diskFull || isDiskFull(error.code);
        if (outcome.message.empty()) outcome.message = path.string() + ": cannot write (" + errorText(error.code) + ")";
    } catch (const std::exception& error) {
        ++outcome.errors;
        if (outcome.message.empty()) outcome.message = path.string() + ": cannot write (" + failureText(error) + ")";
    }
}

}  // namespace

// Goes by the report, not by teeth alone, so the annotations list only objects whose picture was
// written. The tooth id ties a file to its tooth; a file with an unknown id adds nothing.
void recordWrittenObjects(const ExportReport& report, const std::vector<Tooth>& teeth, CocoPhoto& photo)
{
    std::map<int32_t, const Tooth*> byId;
    for (const Tooth& tooth : teeth) byId.emplace(tooth.id, &tooth);
    for (const ExportedFile& file : report.files) {
        const auto found = byId.find(file.id);
        if (file.written && found != byId.end())
            photo.objects.push_back(cocoObject(*found->second, photo.width, photo.height));
    }
}

// Any other status counts as a failure, so a new harmless status has to be listed here.
bool isFailure(const PhotoOutcome& outcome) { return outcome.status != "ok" && outcome.status != "no teeth"; }

// Looks each line up by the photo's given spelling first, and only an absolute path also by its
// normalized form: ./a.jpg does not match a photo given as a.jpg. emplace keeps the first index,
// so a photo listed twice gets its boxes at the first place only.
std::vector<PhotoBoxes> assignBoxes(const std::vector<BoxLine>& lines, const std::vector<Photo>& photos)
{
    std::map<std::string, size_t> byGiven;
    std::map<std::string, size_t> byAbsolute;
    for (size_t i = 0; i < photos.size(); ++i) {
        byGiven.emplace(photos[i].given, i);
        byAbsolute.emplace(comparable(photos[i].path), i);
    }
    std::vector<PhotoBoxes> boxes(photos.size());
    for (const BoxLine& line : lines) {
        auto found = byGiven.find(line.photo);
        size_t index = 0;
        if (found != byGiven.end()) {
            index = found->second;
        } else if (pathFromUtf8(line.photo).is_absolute() &&
                   byAbsolute.count(comparable(pathFromUtf8(line.photo))) != 0) {
            index = byAbsolute.at(comparable(pathFromUtf8(line.photo)));
        } else {
            throw std::invalid_argument(std::to_string(line.line) + ": '" + line.photo +
                                        "' is not one of the photos of this run");
        }
        boxes[index].push_back(line.rect);
    }
    return boxes;
}

// The boxes pointer decides the mode. When it is null, network sees the whole photo and
// rectangleNetwork, if there, refines the proposals. Otherwise network is run on the rectangles
// and rectangleNetwork is not used, so the caller has to pass the network that fits the mode. An
// empty list gives no teeth, not proposals.
std::vector<Tooth> findTeeth(const Image& photo, const Network& network, const PhotoBoxes* boxes, bool hardTooth,
                             const Network* rectangleNetwork, size_t* unusedBoxes)
{
    std::vector<Tooth> teeth;
    if (unusedBoxes != nullptr) *unusedBoxes = 0;
    if (boxes == nullptr) {
        teeth = proposals(photo, network.predictRGB(resizedRGB(photo, 192)));
        if (rectangleNetwork != nullptr)
            teeth = refineProposals(photo, teeth, *rectangleNetwork, rectanglePolicy(hardTooth));
    } else {
        const RoiPolicy policy = rectanglePolicy(hardTooth);
        for (size_t i = 0; i < boxes->size(); ++i) {
            // A full photo takes no more objects: the model is not run for the rest.
            if (teeth.size() >= maxObjects) {
                // Counts the boxes not tried, this one included: of 100 boxes with 2 rejected on
                // the way, the limit is reached at i = 98 and 2 are unused.
                if (unusedBoxes != nullptr) *unusedBoxes = boxes->size() - i;
                break;
            }
            RectangleCandidate candidate = segmentRectangle(photo, teeth, (*boxes)[i], network, policy, -1);
            if (candidate.verdict == RectangleVerdict::Accepted) teeth.push_back(std::move(candidate.tooth));
        }
    }
    // Numbered last, when refinement and rejection are over, so the ids run from 1 without gaps.
    for (size_t i = 0; i < teeth.size(); ++i) teeth[i].id = static_cast<int32_t>(i + 1);
    return teeth;
}

PhotoOutcome processPhoto(const Photo& photo, const std::string& folderName,
                          const std::filesystem::path& runFolder, const Network& network,
                          const PhotoBoxes* boxes, const Options& options, const Network* rectangleNetwork)
{
    PhotoOutcome outcome;
    // A known problem ends the photo before anything is opened; reading a named pipe, for one,
    // could block the worker for good.
    if (!photo.problem.empty()) {
        outcome.status = "unreadable";
        outcome.message = photo.given + ": cannot read the photo (" + photo.problem + ")";
        return outcome;
    }
    Image image;
    try {
        image = readImage(photo.path);
    } catch (const std::exception& error) {
        outcome.status = "unreadable";
        outcome.message = photo.given + ": cannot read the photo (" + failureText(error) + ")";
        return outcome;
    }
    outcome.coco.fileName = photo.given;
    outcome.coco.width = image.width;
    outcome.coco.height = image.height;

    std::vector<Tooth> teeth;
    size_t unusedBoxes = 0;
    try {
        teeth = findTeeth(image, network, boxes, options.hard, rectangleNetwork, &unusedBoxes);
    } catch (const std::exception& error) {
        outcome.status = "model unavailable";
        outcome.message = photo.given + ": the model failed on this photo (" + failureText(error) + ")";
        return outcome;
    }
    // Set before the test for no teeth, so a photo on which the model found nothing counts as
    // annotated too, with an empty object list.
    outcome.annotated = true;
    outcome.teeth = static_cast<int>(teeth.size());
    outcome.signals = photoSignals(teeth, image.width, image.height);
    if (unusedBoxes > 0)
        outcome.note = photo.given + ": " + std::to_string(unusedBoxes) + " of " + std::to_string(boxes->size()) +
                       " boxes not used: a photo holds at most " + std::to_string(maxObjects) + " objects";
    if (teeth.empty()) {
        outcome.status = "no teeth";
        return outcome;
    }

    const std::filesystem::path folder = runFolder / pathFromUtf8(folderName);
    std::error_code error;
    // create_directory returns false without an error when the folder is already there. That is
    // refused as well, so pictures do not mix with older contents. Each tooth counts as an error,
    // since no picture is written.
    if (!std::filesystem::create_directory(folder, error)) {
        outcome.status = "write errors";
        outcome.errors = outcome.teeth;
        outcome.message = folder.string() + ": cannot create the folder (" +
                          (error ? qln::errorText(error) : std::string("it already exists")) + ")";
        return outcome;
    }
    outcome.folderMade = true;
    try {
        const ExportReport report = writeExport(image, teeth, options.settings, folder, options.picturesPerSync);
        if (!options.coco.empty()) recordWrittenObjects(report, teeth, outcome.coco);
        outcome.files = report.written;
        // The manifest counts as one more file: 3 failed pictures and no complete manifest make 4
        // errors.
        outcome.errors = report.failed + (report.manifestWritten ? 0 : 1);
        outcome.diskFull = report.diskFull;
        std::string problems;
        if (report.failed > 0)
            problems = std::to_string(report.failed) + " of " + std::to_string(report.files.size()) +
                       " pictures could not be written (" + report.pictureFailure + ")";
        if (!report.manifestWritten) {
            if (!problems.empty()) problems += "; ";
            problems += "the manifest " + (folder / "manifest.csv").string() +
                        (report.manifestKept ? " is incomplete (" : " is missing (") + report.manifestFailure + ")";
        }
        if (!problems.empty())
            outcome.message = photo.given + ": " + problems +
                              (report.written > 0 || report.manifestKept
                                   ? "; the " + std::to_string(report.written) + " pictures written are in " +
                                         folder.string()
                                   : std::string("; nothing of it was written"));
    } catch (const std::exception& failure) {
        outcome.errors = outcome.teeth;
        outcome.message = folder.string() + ": export failed (" + failureText(failure) + ")";
    }
    if (options.review) writeOverview(image, teeth, folder, outcome);
    // Comes after the overview, which may be the single file in the folder. The status is set last
    // because writeOverview can still add an error.
    removeIfEmpty(folder, outcome);
    outcome.status = outcome.errors == 0 ? "ok" : "write errors";
    return outcome;
}

std::string batchCsvHeader() { return "photo,status,teeth,files,errors,tooth_seg_sha256,tooth_roi_sha256\n"; }

// The fields must follow the column order of batchCsvHeader. The status is a fixed word without
// commas or quotes, so it goes in as it is.
std::string batchCsvLine(const Photo& photo, const PhotoOutcome& outcome, const NetworkDigests& digests)
{
    return csvField(photo.given) + "," + outcome.status + "," + std::to_string(outcome.teeth) + "," +
           std::to_string(outcome.files) + "," + std::to_string(outcome.errors) + "," + csvField(digests.seg) + "," +
           csvField(digests.roi) + "\n";
}

std::string batchCsv(const std::vector<Photo>& photos, const std::vector<PhotoOutcome>& outcomes,
                     const NetworkDigests& digests)
{
    std::string csv = batchCsvHeader();
    for (size_t i = 0; i < photos.size() && i < outcomes.size(); ++i)
        csv += batchCsvLine(photos[i], outcomes[i], digests);
    return csv;
}

// threads is a real count here: 0 gives one worker, not every core as in Options. progress is
// called on the worker threads, one call at a time, in the order photos finish.
std::vector<PhotoOutcome> processAll(const std::vector<Photo>& photos, const std::vector<std::string>& folderNames,
                                     const std::filesystem::path& runFolder, const Network& network,
                                     const std::vector<PhotoBoxes>* boxes, const Options& options, int threads,
                                     const std::function<void(size_t index, const PhotoOutcome&)>& progress,
                                     const Network* rectangleNetwork, MemoryGate* gate)
{
    std::vector<PhotoOutcome> outcomes(photos.size());
    const std::vector<size_t> order = largestFirst(photos);
    std::atomic<size_t> next{0};
    std::atomic<bool> diskFull{false};
    std::mutex reporting;
    auto work = [&] {
        // The atomic next gives each k to one worker only, so outcomes[i] needs no lock while it
        // is filled.
        for (size_t k = next++; k < order.size(); k = next++) {
            const size_t i = order[k];
            if (diskFull) {
                outcomes[i].status = "write errors";
                outcomes[i].skipped = true;
                outcomes[i].message = photos[i].given + ": not read: the disk of the run folder is full";
                std::lock_guard<std::mutex> lock(reporting);
                if (progress) progress(i, outcomes[i]);
                continue;
            }
            const PhotoBoxes* photoBoxes = boxes != nullptr ? &(*boxes)[i] : nullptr;
            const uint64_t budget = gate != nullptr && photos[i].problem.empty() ? photoBudget(photos[i].path) : 0;
            // Each admit needs its release below. The catch in between turns an exception into an
            // outcome, so control still gets there; otherwise the room would stay taken and other
            // workers could wait for it forever.
            if (budget > 0) gate->admit(budget);
            try {
                outcomes[i] = processPhoto(photos[i], folderNames[i], runFolder, network, photoBoxes, options,
                                           rectangleNetwork);
            } catch (const std::exception& error) {  // out of memory on one photo must not end the run
                outcomes[i].status = "write errors";
                outcomes[i].message = photos[i].given + ": " + failureText(error);
            }
            if (outcomes[i].diskFull) diskFull = true;
            if (budget > 0) gate->release(budget);
            std::lock_guard<std::mutex> lock(reporting);
            if (progress) progress(i, outcomes[i]);
        }
    };
    // No more workers than photos: 8 threads for 3 photos make 3, two started here and the calling
    // thread as the third.
    const int count = std::max(1, std::min<int>(threads, static_cast<int>(photos.size())));
    std::vector<std::thread> pool;
    for (int t = 1; t < count; ++t) pool.emplace_back(work);
    work();
    // The workers use locals of this function by reference, so all must have ended before it
    // returns.
    for (std::thread& thread : pool) thread.join();
    return outcomes;
}

}  // namespace qln::batch
