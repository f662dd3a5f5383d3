// Files that describe a whole run (the annotation file, the review page): checked
// before any photo is processed, written at the end through a partial file, and
// either complete under their name or not there at all.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"

namespace qln::batch {

// Whether path can become a new file: it must not exist, and its folder must
// take a new file, which is tried by creating and removing the first free
// partial file name (path + ".partial", path + ".2.partial", ...: a partial
// file left by a killed run does not stand in the way). false with the
// reason when not.
bool canCreateRunFile(const std::filesystem::path& path, std::string& reason);

// Writes bytes into the first free partial file name, flushes it to disk and
// gives it its name without replacing anything. false with the reason when
// any step fails; no partial file of this call is left behind, other partial
// files and an existing path are untouched.
bool writeRunFile(const std::filesystem::path& path, const std::string& bytes, std::string& reason);

// After the photos: the annotation file (--coco) and review.html in the run
// folder (--review), as the options ask; the annotation file's info record names
// the run's network files. false when one could not be written, with a line
// naming it on errors.
bool writeRunFiles(const Options& options, const std::filesystem::path& runFolder, const std::vector<Photo>& photos,
                   const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes,
                   const std::vector<CocoNetwork>& networks, std::ostream& errors);

}  // namespace qln::batch
