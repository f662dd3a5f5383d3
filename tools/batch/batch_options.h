// Command line of quillon-batch.
#pragma once

#include <cstdint>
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
    uint64_t memory = 0;                    // bytes the run's photos may take at once; 0: from the machine
    bool quiet = false;
    bool help = false;
    bool version = false;                   // print the program's version and stop
    std::filesystem::path models;           // empty: models/ beside the executable
    bool fixedNetwork = false;              // model.bin of each folder even where network.bin is there
    std::vector<std::string> inputs;        // photos and folders, as given
    // A photo's pictures made durable and named together, at most this many at a
    // time (one sync of the folder per batch); 1 syncs every picture on its own.
    size_t picturesPerSync = 16;
};

// A --memory value: a whole number of megabytes, or with the suffix M or G
// (MiB, GiB). Throws std::invalid_argument for anything else or for 0.
uint64_t parseMemory(const std::string& text);

// Parses argv[1..]; throws std::invalid_argument with a one-line message on a usage error.
Options parseOptions(const std::vector<std::string>& args);

// The usage text printed by --help and after a usage error.
std::string usage();

// The line --version prints: "quillon-batch VERSION".
std::string versionLine();

// One photo to process: the argument it came from and its file path.
struct Photo {
    std::string given;                      // the command-line spelling (folder entries: folder/name)
    std::filesystem::path path;
    std::string problem = {};               // why it is no file to read, found when collecting; empty: none
};

// Photos named by the inputs: files as given, folders expanded to their .jpg,
// .jpeg and .png entries sorted by name. An entry that is no regular file (a
// named pipe, a device, a folder, a loop of symbolic links, a link leading
// nowhere) is a photo of the run all the same, with the reason as its problem,
// whether given or found in a folder. Throws std::invalid_argument naming an
// input that does not exist at all or a folder without such entries.
std::vector<Photo> collectPhotos(const std::vector<std::string>& inputs);

// One output folder name per photo: the file stem made safe (safeFolderName),
// with -2, -3 ... for repeats.
std::vector<std::string> photoFolderNames(const std::vector<Photo>& photos);

}  // namespace qln::batch
