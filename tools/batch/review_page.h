// review.html: one page at the top of the run folder that shows how the run
// went, photo by photo, readable straight from the file system.
#pragma once

#include <string>
#include <vector>

#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"

namespace qln::batch {

// The page for a run folder named runName: a summary, the failed photos with
// their reason, and every photo in command-line order with its overview, its
// number of objects, its status and a link to its folder. Self-contained: no
// script, no style sheet, font or picture from outside the run folder.
std::string reviewPage(const std::string& runName, const std::vector<Photo>& photos,
                       const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes);

}  // namespace qln::batch
