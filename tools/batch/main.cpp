// quillon-batch: recognition (or rectangle segmentation) and export of many
// photos from the command line, writing exactly what the desktop export writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "app/export_files.h"
#include "core/error_text.h"
#include "core/record_file.h"
#include "model/model.h"
#include "model/model_file.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"
#include "tools/batch/boxes_file.h"
#include "tools/batch/progress.h"
#include "tools/batch/run_file.h"
#include "tools/batch/system.h"

namespace {

using namespace qln::batch;

std::unique_ptr<qln::Model> loadModel(const std::filesystem::path& path)
{
    return std::make_unique<qln::Model>(qln::loadCheckedModel(path));
}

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
        photos = collectPhotos(options.inputs);
    } catch (const std::invalid_argument& error) {
        std::cerr << "quillon-batch: " << error.what() << "\n" << usage();
        return 2;
    }

    if (!options.boxes.empty()) {
        std::ifstream in(options.boxes);
        if (!in) {
            std::cerr << "quillon-batch: " << options.boxes.string() << ": cannot read the boxes file\n";
            return 2;
        }
        try {
            boxes = assignBoxes(readBoxes(in), photos);
        } catch (const std::invalid_argument& error) {
            std::cerr << "quillon-batch: " << options.boxes.string() << ":" << error.what() << "\n";
            return 2;
        }
    }

    if (!options.coco.empty()) {
        std::string reason;
        if (!canCreateRunFile(options.coco, reason)) {
            std::cerr << "quillon-batch: " << options.coco.string() << ": cannot write the annotation file ("
                      << reason << ")\n";
            return 2;
        }
    }

    const std::filesystem::path models = options.models.empty() ? programFolder() / "models" : options.models;
    const std::filesystem::path modelPath =
        models / (options.boxes.empty() ? "tooth-seg" : "tooth-roi") / "model.bin";
    std::unique_ptr<qln::Model> model;
    std::unique_ptr<qln::Model> rectangleModel;
    try {
        model = loadModel(modelPath);
        if (options.refine) rectangleModel = loadModel(models / "tooth-roi" / "model.bin");
    } catch (const std::exception& error) {
        std::cerr << "quillon-batch: " << error.what() << "\n";
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    std::filesystem::path runFolder;
    {
        std::error_code error;
        std::filesystem::create_directories(options.out, error);
        if (error) {
            std::cerr << "quillon-batch: " << options.out.string() << ": cannot create the folder ("
                      << qln::errorText(error) << ")\n";
            return 2;
        }
    }
    try {
        runFolder = qln::createExportFolder(options.out, qln::localTimeNow());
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
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    Progress progress(photos.size(), options.quiet, prepareConsole());
    const std::vector<std::string> folderNames = photoFolderNames(photos);
    const std::vector<PhotoOutcome> outcomes =
        processAll(photos, folderNames, runFolder, *model, options.boxes.empty() ? nullptr : &boxes, options,
                   threads, [&](size_t index, const PhotoOutcome& outcome) {
                       csv.append(batchCsvLine(photos[index], outcome));
                       progress.photoDone(photos[index].given, outcome);
                   },
                   rectangleModel.get());
    progress.finish();

    int failures = 0;
    int teeth = 0;
    int files = 0;
    int errors = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        teeth += outcomes[i].teeth;
        files += outcomes[i].files;
        errors += outcomes[i].errors;
        if (isFailure(outcomes[i])) ++failures;
    }
    if (failures > 0) {
        std::cerr << "failed photos:\n";
        for (size_t i = 0; i < outcomes.size(); ++i)
            if (isFailure(outcomes[i])) std::cerr << "  " << photos[i].given << " (" << outcomes[i].status << ")\n";
    }

    const bool csvWritten = csv.close();
    if (!csvWritten)
        std::cerr << "quillon-batch: " << csvPath.string() << (csv.kept() ? ": incomplete (" : ": cannot write (")
                  << csv.failure() << ")\n";

    const bool runFilesWritten = writeRunFiles(options, runFolder, photos, folderNames, outcomes, std::cerr);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    std::cout << "photos: " << photos.size() << ", teeth: " << teeth << ", files: " << files
              << ", errors: " << errors << ", elapsed: " << elapsed
              << " s, export: " << std::filesystem::absolute(runFolder).lexically_normal().string()
              << "\n";
    return failures > 0 || !csvWritten || !runFilesWritten ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qln::batch::keepPhotoBuffersOnHeap();
    prepareConsole();  // before the first line: a usage error names paths too
    try {
        return run(commandLineArguments(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "quillon-batch: " << error.what() << "\n";
        return 1;
    }
}
