// Any annotation text gives outlines that obey the reader's own rules, and
// what it gives is what it read: the outlines written out again read back
// identical and complete.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/annotations.h"

namespace {

// Builds the layout that readOutlines takes: the number of outlines, then for each one its vertex
// count and its x y pairs. A single triangle becomes "1" and, on the next line, "3 0 0 8 0 0 8".
std::string written(const std::vector<std::vector<qln::Point>>& outlines)
{
    std::string text = std::to_string(outlines.size()) + "\n";
    for (const auto& outline : outlines) {
        text += std::to_string(outline.size());
        for (const qln::Point& p : outline) text += " " + std::to_string(p.x) + " " + std::to_string(p.y);
        text += "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // One byte per side gives sizes from 1 to 2041 in steps of 8, so no side is zero: byte 0 gives
    // 1, byte 255 gives 1 + 2040.
    const int width = 1 + data[0] * 8;
    const int height = 1 + data[1] * 8;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    const qln::ReferenceOutlines read = qln::readOutlines(in, width, height);
    if (read.declared < 0 || read.declared > 96) std::abort();
    if (read.outlines.size() > static_cast<size_t>(read.declared)) std::abort();
    // A text that declares no outlines must not count as complete, although zero were declared and
    // zero read.
    if (read.complete != (read.declared > 0 && read.outlines.size() == static_cast<size_t>(read.declared)))
        std::abort();
    for (const auto& outline : read.outlines) {
        if (outline.size() < 3 || outline.size() > 100000) std::abort();
        // The far edges are inclusive: x may equal width and y may equal height.
        for (const qln::Point& p : outline)
            if (p.x < 0 || p.y < 0 || p.x > width || p.y > height) std::abort();
    }
    if (read.outlines.empty()) return 0;
    // The new first number counts the outlines kept, not those declared, so a text that declares 5
    // but yields 2 must now read back as complete.
    std::istringstream again(written(read.outlines));
    const qln::ReferenceOutlines reread = qln::readOutlines(again, width, height);
    if (!reread.complete || reread.outlines.size() != read.outlines.size()) std::abort();
    for (size_t i = 0; i < read.outlines.size(); ++i) {
        if (reread.outlines[i].size() != read.outlines[i].size()) std::abort();
        for (size_t v = 0; v < read.outlines[i].size(); ++v)
            if (reread.outlines[i][v].x != read.outlines[i][v].x || reread.outlines[i][v].y != read.outlines[i][v].y)
                std::abort();
    }
    return 0;
}
