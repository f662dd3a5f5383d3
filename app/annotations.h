// Reading the reference outlines that accompany the demo photos.
#pragma once

#include <filesystem>
#include <istream>
#include <vector>

#include "core/types.h"

namespace qln {

// The outlines read from one annotation file. complete is true only when the
// declared count was valid and every declared outline was read in full.
struct ReferenceOutlines {
    std::vector<std::vector<Point>> outlines;
    int declared = 0;     // N as read, 0 when it could not be read
    bool complete = false;
};

// Reads whitespace-separated integers: N (1..96), then per outline n (3..100000)
// and n pairs x y with 0 <= x <= width and 0 <= y <= height. The first defect
// stops the reading: an N out of range yields nothing; a bad count, a failed
// read or a vertex outside the photo drops the outline being read, while the
// outlines before it are kept. Anything after the N-th outline is ignored.
ReferenceOutlines readOutlines(std::istream& in, int width, int height);

// readOutlines on a file; a missing or unreadable file yields no outlines.
ReferenceOutlines readOutlineFile(const std::filesystem::path& path, int width, int height);

// "demo-NNN.txt" / "demo-NNN.jpg" for demo photo number 1 .. 10.
std::filesystem::path demoAnnotationName(int number);
std::filesystem::path demoImageName(int number);

}  // namespace qln
