// Any boxes file is either read whole into valid rectangles or refused with
// "LINE: reason" naming a line of the file (or "read error"); nothing else.
// What was read is what the file says: the boxes written out again read back
// identical.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/batch/boxes_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::istringstream in(text);
    std::vector<qln::batch::BoxLine> boxes;
    try {
        boxes = qln::batch::readBoxes(in);
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        if (message == "read error") return 0;
        const size_t colon = message.find(": ");
        if (colon == std::string::npos || colon == 0 || colon + 2 >= message.size()) std::abort();
        if (message.find_first_not_of("0123456789") != colon) std::abort();
        const long line = std::stol(message.substr(0, colon));
        if (line < 1 || line > lines) std::abort();
        return 0;
    }
    int previous = 0;
    std::string again;
    for (const auto& box : boxes) {
        if (box.line <= previous || box.line > lines || box.photo.empty() || box.rect.width <= 0 ||
            box.rect.height <= 0)
            std::abort();
        previous = box.line;
        again += box.photo + " " + std::to_string(box.rect.x) + " " + std::to_string(box.rect.y) + " " +
                 std::to_string(box.rect.width) + " " + std::to_string(box.rect.height) + "\n";
    }
    std::istringstream reread(again);
    const std::vector<qln::batch::BoxLine> second = qln::batch::readBoxes(reread);
    if (second.size() != boxes.size()) std::abort();
    for (size_t i = 0; i < boxes.size(); ++i)
        if (second[i].photo != boxes[i].photo || second[i].rect.x != boxes[i].rect.x ||
            second[i].rect.y != boxes[i].rect.y || second[i].rect.width != boxes[i].rect.width ||
            second[i].rect.height != boxes[i].rect.height || second[i].line != static_cast<int>(i) + 1)
            std::abort();
    return 0;
}
