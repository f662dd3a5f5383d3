// quillon-batch: recognition (or rectangle segmentation) and export of many
// photos from the command line, writing exactly what the desktop export writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "app/export_files.h"
#include "core/error_text.h"
#include "core/record_file.h"
#include "core/regular_file.h"
#include "model/network.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"
#include "tools/batch/boxes_file.h"
#include "tools/batch/progress.h"
#include "tools/batch/run_file.h"
#include "tools/batch/run_folder.h"
#include "tools/batch/system.h"

namespace {

using namespace qln::batch;

// The network of a model folder: network.bin when it is there (a damaged one is an
// error, never replaced by model.bin), model.bin with --fixed-network or without it.
std::unique_ptr<qln::Network> loadFolderNetwork(const std::filesystem::path& folder, bool fixed)
{
    return std::make_unique<qln::Network>(
        qln::loadNetwork(folder, fixed ? qln::NetworkChoice::fixedOnly : qln::NetworkChoice::preferLarger));
}

// Keeps only the file's name, not its path, so that the record does not depend on where the models
// folder lies; the digest identifies the bytes.
qln::batch::CocoNetwork cocoNetwork(const std::string& folder, const qln::Network& network)
{
    return {folder, network.file().filename().string(), network.digest()};
}

// Returns 2 when the arguments, the boxes file, the annotation path, the networks or the output
// folders stop the run before any photo is read, 1 when a photo or an output file failed, and 0
// otherwise. The inputs are checked and the networks loaded before the run folder is made, so that
// a mistake there leaves no empty run folder behind.
int run(const std::vector<std::string>& args)
{
    Options options;
    std::vector<Photo> photos;
    std::vector<PhotoBoxes> boxes;
    try {
        options = parseOptions(args);
        if (options.help) {
            std::cout << usage();
            return 0;
        }
        if (options.version) {
            std::cout << versionLine();
            return 0;
        }
        photos = collectPhotos(options.inputs);
    } catch (const std::invalid_argument& error) {
        std::cerr << "quillon-batch: " << error.what() << "\n" << usage();
        return 2;
    }

    if (!options.boxes.empty()) {
        // Only a regular file of bounded size: a pipe would block for ever, a device never end.
        constexpr size_t maxBoxesBytes = 64u << 20;
        // On failure, filled with the cause that the message below shows in brackets.
        std::string reason;
        const std::optional<std::string> text = qln::readRegularFile(options.boxes, maxBoxesBytes, reason);
        if (!text) {
            std::cerr << "quillon-batch: " << options.boxes.string() << ": cannot read the boxes file (" << reason
                      << ")\n";
            return 2;
        }
        std::istringstream in(*text);
        try {
            boxes = assignBoxes(readBoxes(in), photos);
        } catch (const std::invalid_argument& error) {
            std::cerr << "quillon-batch: " << options.boxes.string() << ":" << error.what() << "\n";
            return 2;
        }
    }

    if (!options.coco.empty()) {
        std::string reason;
        // Tried now because the annotations are built from the finished outcomes: a path that
        // cannot be written would otherwise show only after every photo had been processed.
        if (!canCreateRunFile(options.coco, reason)) {
            std::cerr << "quillon-batch: " << options.coco.string() << ": cannot write the annotation file ("
                      << reason << ")\n";
            return 2;
        }
    }

    const std::filesystem::path models = options.models.empty() ? programFolder() / "models" : options.models;
    // Boxes are segmented by the rectangle network, which then takes the place of the proposal
    // network as the main one.
    const std::string folder = options.boxes.empty() ? "tooth-seg" : "tooth-roi";
    std::unique_ptr<qln::Network> network;
    std::unique_ptr<qln::Network> rectangleNetwork;
    try {
        network = loadFolderNetwork(models / folder, options.fixedNetwork);
        if (options.refine) rectangleNetwork = loadFolderNetwork(models / "tooth-roi", options.fixedNetwork);
    } catch (const std::exception& error) {
        std::cerr << "quillon-batch: " << error.what() << "\n";
        return 2;
    }
    NetworkDigests digests;
    std::vector<CocoNetwork> networks{cocoNetwork(folder, *network)};
    (options.boxes.empty() ? digests.seg : digests.roi) = network->digest();
    if (rectangleNetwork) {
        digests.roi = rectangleNetwork->digest();
        networks.push_back(cocoNetwork("tooth-roi", *rectangleNetwork));
    }

    // Started after the networks are loaded, so the reported seconds leave out loading but include
    // writing the run files.
    const auto start = std::chrono::steady_clock::now();
    std::filesystem::path runFolder;
    {
        std::error_code error;
        // The error_code form reports failure without throwing, and a folder that already exists
        // is no error.
        std::filesystem::create_directories(options.out, error);
        if (error) {
            std::cerr << "quillon-batch: " << options.out.string() << ": cannot create the folder ("
                      << qln::errorText(error) << ")\n";
            return 2;
        }
    }
    try {
        runFolder = createRunFolder(options.out, qln::localTimeNow());
    } catch (const std::exception& error) {
        std::cerr << "quillon-batch: " << options.out.string() << ": cannot create the run folder ("
                  << error.what() << ")\n";
        return 2;
    }
    // One line per photo as soon as it is done (the largest photos come first), so
    // that an interrupted run still lists every photo it finished.
    const std::filesystem::path csvPath = runFolder / "batch.csv";
    qln::RecordFile csv(csvPath);
    csv.append(batchCsvHeader());

    int threads = options.threads;
    // hardware_concurrency may return 0 when the number is unknown; the run then uses one thread.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    // Photos are admitted to the threads so that, with what every run holds, the
    // run stays under the limit; a photo that does not fit yet waits.
    const uint64_t limit = options.memory > 0 ? options.memory : defaultMemoryLimit();
    // The second argument counts the larger networks in use, 0 to 2.
    const uint64_t fixed = fixedRunBytes(threads, int(network->larger()) + int(rectangleNetwork && rectangleNetwork->larger()));
    // Both values are unsigned: with a limit of 1 GB and 2 GB fixed, a plain subtraction would
    // wrap round to an enormous budget instead of giving 0.
    MemoryGate gate(limit > fixed ? limit - fixed : 0);

    Progress progress(photos.size(), options.quiet, prepareConsole());
    const std::vector<std::string> folderNames = photoFolderNames(photos);
    // A null boxes pointer selects the automatic proposals. The outcomes are indexed like photos,
    // whatever order the threads finish in.
    const std::vector<PhotoOutcome> outcomes =
        processAll(photos, folderNames, runFolder, *network, options.boxes.empty() ? nullptr : &boxes, options,
                   threads, [&](size_t index, const PhotoOutcome& outcome) {
                       // Runs on the worker threads and takes no lock of its own: csv and progress
                       // are shared, so it relies on processAll making these calls one at a time.
                       // Lines are appended in order of completion, and index finds the photo.
                       csv.append(batchCsvLine(photos[index], outcome, digests));
                       progress.photoDone(photos[index].given, outcome);
                   },
                   rectangleNetwork.get(), &gate);
    progress.finish();

    const size_t skipped = static_cast<size_t>(
        std::count_if(outcomes.begin(), outcomes.end(), [](const PhotoOutcome& outcome) { return outcome.skipped; }));
    if (skipped > 0)
        std::cerr << "quillon-batch: the disk of the run folder is full: the remaining " << skipped
                  << (skipped == 1 ? " photo was" : " photos were") << " not read\n";

    const RunCounts counts = countRun(outcomes);
    const size_t failures = counts.failed;
    if (failures > 0) {
        std::cerr << "failed photos:\n";
        for (size_t i = 0; i < outcomes.size(); ++i)
            if (isFailure(outcomes[i])) std::cerr << "  " << photos[i].given << " (" << outcomes[i].status << ")\n";
    }

    // Closed before the verdict, since a failed write must count in the exit status. A failure
    // here does not stop the remaining run files from being written.
    const bool csvWritten = csv.close();
    if (!csvWritten)
        std::cerr << "quillon-batch: " << csvPath.string() << (csv.kept() ? ": incomplete (" : ": cannot write (")
                  << csv.failure() << ")\n";

    // Called in its own statement: inside the return expression, an earlier failure would
    // short-circuit it and the files would not be written.
    const bool runFilesWritten = writeRunFiles(options, runFolder, photos, folderNames, outcomes, networks, std::cerr);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << summaryLine(counts, seconds, std::filesystem::absolute(runFolder).lexically_normal().string())
              << "\n";
    // Photos with the status "no teeth" are not failures and leave the status at 0.
    return failures > 0 || !csvWritten || !runFilesWritten ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before run, which allocates the first photo buffers on its worker threads.
    qln::batch::keepPhotoBuffersOnHeap();
    // The result is not needed here; run calls it again for the value it hands to Progress.
    prepareConsole();  // before the first line: a usage error names paths too
    try {
        return run(commandLineArguments(argc, argv));
    } catch (const std::exception& error) {
        // Catches what run does not handle itself, such as an exception thrown while photos are
        // processed.
        std::cerr << "quillon-batch: " << error.what() << "\n";
        return 1;
    }
}
