// review.html: one page at the top of the run folder for the person who checks
// the run, in the program's language, readable straight from the file system on
// a desktop or a phone.
#pragma once

#include <string>
#include <vector>

#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"

namespace qln::batch {

// The page for the run folder runFolder (as the photos' messages name it), headed
// by its name runName: a summary (photos, objects, failed photos, photos that
// need a look), the legend of the confidence colours, the failed photos with
// their reason, then every other photo, the most doubtful first, each with its
// overview (a click opens it), its objects by confidence band, the reasons to
// look at it and its folder. Paths in messages are shown relative to the run
// folder, and every path may wrap at its separators. Self-contained: no script,
// no style sheet, font or picture from outside the run folder.
std::string reviewPage(const std::string& runName, const std::string& runFolder, const std::vector<Photo>& photos,
                       const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes);

// The order of the photos that did not fail: nothing found first, then by
// doubtScore, highest first; equal ones in command-line order.
std::vector<size_t> byDoubt(const std::vector<PhotoOutcome>& outcomes);

// "1 объект", "2 объекта", "5 объектов", "21 объект": count with the noun's Russian form.
std::string russianCount(int64_t count, const char* one, const char* few, const char* many);

}  // namespace qln::batch
