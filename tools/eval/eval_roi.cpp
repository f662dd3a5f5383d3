/*
 * Derives rectangles from a label map: instanceBoxes finds the tight box of a label, jitteredRect
 * shifts the sides of such a box at random, and usableRect brings the result into the photo at a
 * minimum size. The generator is passed by reference, so successive calls continue one random
 * sequence and their order affects the results.
 */
#include "tools/eval/eval_roi.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qln::eval {

std::vector<Rect> instanceBoxes(const LabelMap& truth)
{
    // An x1 still at -1 after the scan marks a label without pixels.
    std::vector<int32_t> x0(truth.count + 1, INT32_MAX), y0(truth.count + 1, INT32_MAX), x1(truth.count + 1, -1),
        y1(truth.count + 1, -1);
    for (int32_t y = 0; y < truth.height; ++y)
        for (int32_t x = 0; x < truth.width; ++x) {
            const int32_t v = truth.ids[static_cast<size_t>(y) * truth.width + x];
            if (!v) continue;
            x0[v] = std::min(x0[v], x);
            y0[v] = std::min(y0[v], y);
            x1[v] = std::max(x1[v], x);
            y1[v] = std::max(y1[v], y);
        }
    std::vector<Rect> boxes(truth.count);
    // Both ends are inclusive, hence the + 1: columns 3 to 7 give width 5.
    for (int32_t v = 1; v <= truth.count; ++v)
        if (x1[v] >= 0) boxes[v - 1] = Rect{x0[v], y0[v], x1[v] - x0[v] + 1, y1[v] - y0[v] + 1};
    return boxes;
}

Rect usableRect(Rect box, int32_t width, int32_t height)
{
    if (width < 4 || height < 4) return {};
    int32_t left = std::clamp(box.x, 0, width), top = std::clamp(box.y, 0, height);
    int32_t right = std::clamp(box.x + box.width, 0, width), bottom = std::clamp(box.y + box.height, 0, height);
    // Also catches sides that have crossed. The right side is held where possible: 50..53 becomes
    // 49..53, while 0..2 becomes 0..4.
    if (right - left < 4) {
        left = std::clamp(std::min(left, right - 4), 0, width - 4);
        right = left + 4;
    }
    if (bottom - top < 4) {
        top = std::clamp(std::min(top, bottom - 4), 0, height - 4);
        bottom = top + 4;
    }
    return Rect{left, top, right - left, bottom - top};
}

Rect jitteredRect(Rect box, int32_t width, int32_t height, double share, std::mt19937& random)
{
    // Uniform in [-1, 1) from the raw 32-bit output, so no library distribution is involved.
    auto unit = [&random] { return static_cast<double>(random()) / 2147483648.0 - 1.0; };
    // Positive values move a side outward: x 100, width 40, share 0.25 and a draw of 0.5 put the
    // left side at 95.
    const double dl = unit() * share * box.width, dr = unit() * share * box.width;
    const double dt = unit() * share * box.height, db = unit() * share * box.height;
    const int32_t left = static_cast<int32_t>(std::lround(box.x - dl));
    const int32_t right = static_cast<int32_t>(std::lround(box.x + box.width + dr));
    const int32_t top = static_cast<int32_t>(std::lround(box.y - dt));
    const int32_t bottom = static_cast<int32_t>(std::lround(box.y + box.height + db));
    return usableRect(Rect{left, top, right - left, bottom - top}, width, height);
}

}  // namespace qln::eval
