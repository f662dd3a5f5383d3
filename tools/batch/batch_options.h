// Command line of quillon-batch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/export_files.h"

namespace qln::batch {

struct Options {
    std::filesystem::path out = ".";        // the run folder is created inside it
    ExportSettings settings;                // PNG, white, margin 5, quality 95
    std::filesystem::path boxes;            // empty: automatic proposals
    bool hard = false;                      // hard-tooth policy for the rectangles
    bool refine = false;                    // proposals' boxes through the rectangle model
    std::filesystem::path coco;             // empty: no annotation file
    bool review = false;                    // review.html and one overview.jpg per photo folder
    int threads = 0;                        // 0: every core
    bool quiet = false;
    bool help = false;
    std::filesystem::path models;           // empty: models/ beside the executable
    std::vector<std::string> inputs;        // photos and folders, as given
};

// Parses argv[1..]; throws std::invalid_argument with a one-line message on a usage error.
Options parseOptions(const std::vector<std::string>& args);

// The usage text printed by --help and after a usage error.
std::string usage();

// One photo to process: the argument it came from and its file path.
struct Photo {
    std::string given;                      // the command-line spelling (folder entries: folder/name)
    std::filesystem::path path;
};

// Photos named by the inputs: files as given, folders expanded to their .jpg,
// .jpeg and .png files sorted by name. Throws std::invalid_argument naming a
// missing input or an empty folder.
std::vector<Photo> collectPhotos(const std::vector<std::string>& inputs);

// One output folder name per photo: the file stem made safe (safeFolderName),
// with -2, -3 ... for repeats.
std::vector<std::string> photoFolderNames(const std::vector<Photo>& photos);

}  // namespace qln::batch
