// Any annotation text gives outlines that obey the reader's own rules.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const int width = 1 + data[0] * 8;
    const int height = 1 + data[1] * 8;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    const qln::ReferenceOutlines read = qln::readOutlines(in, width, height);
    if (read.outlines.size() > 96) std::abort();
    for (const auto& outline : read.outlines) {
        if (outline.size() < 3 || outline.size() > 100000) std::abort();
        for (const qln::Point& p : outline)
            if (p.x < 0 || p.y < 0 || p.x > width || p.y > height) std::abort();
    }
    return 0;
}
