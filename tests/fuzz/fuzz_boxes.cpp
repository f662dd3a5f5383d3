// Any boxes file is either read whole into valid rectangles or refused with a
// line number; nothing else.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/batch/boxes_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        for (const auto& box : qln::batch::readBoxes(in)) {
            if (box.line < 1 || box.photo.empty() || box.rect.width <= 0 || box.rect.height <= 0) std::abort();
        }
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        if (text.empty() || (text[0] < '0' || text[0] > '9')) {
            if (text != "read error") std::abort();
        }
    }
    return 0;
}
