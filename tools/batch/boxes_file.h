// The rectangles file of quillon-batch: one "PHOTO x y w h" per line.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "core/types.h"

namespace qln::batch {

struct BoxLine {
    int line = 0;          // 1-based line number in the file
    std::string photo;     // the photo as written (may contain spaces)
    Rect rect;
};

// Reads every line: blank lines and lines starting with '#' are skipped; any
// other line must end in four integers after the photo. Throws
// std::invalid_argument "LINE: <reason>" at the first malformed line.
std::vector<BoxLine> readBoxes(std::istream& in);

}  // namespace qln::batch
