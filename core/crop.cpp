#include "core/crop.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/blend.h"

namespace qln {

namespace {

// Whole-photo coordinates of the cut: the box widened by the margin, clipped to the photo.
struct CropWindow {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

CropWindow cropWindow(const Image& image, const Rect& box, int marginPercent)
{
    // 64-bit product: a very long box with a large margin must not wrap around.
    const int64_t side = std::max(box.width, box.height);
    const auto margin = static_cast<int64_t>(static_cast<double>(int64_t{marginPercent} * side) / 100.0 + 0.5);
    CropWindow w;
    w.x0 = std::max<int64_t>(0, int64_t{box.x} - margin);
    w.y0 = std::max<int64_t>(0, int64_t{box.y} - margin);
    w.x1 = std::min<int64_t>(image.width, int64_t{box.x} + box.width + margin);
    w.y1 = std::min<int64_t>(image.height, int64_t{box.y} + box.height + margin);
    return w;
}

void fillPixels(uint8_t* out, int64_t count, const uint8_t pixel[4])
{
    for (int64_t i = 0; i < count; ++i) std::memcpy(out + i * 4, pixel, 4);
}

}  // namespace

Image crop(const Image& image, const Tooth& tooth, int marginPercent, bool flatten,
           std::array<uint8_t, 3> background)
{
    const Rect& box = tooth.box;
    if (box.width <= 0 || box.height <= 0) throw std::runtime_error("empty mask");
    // Records that break their own size invariants would make the cut read past
    // their buffers; they are refused instead.
    if (tooth.mask.size() < static_cast<size_t>(box.width) * static_cast<size_t>(box.height))
        throw std::runtime_error("mask does not cover its box");
    if (image.width < 0 || image.height < 0 ||
        image.pixels.size() < static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        throw std::runtime_error("image pixels do not match its size");

    const CropWindow w = cropWindow(image, box, marginPercent);
    Image result;
    result.width = static_cast<int32_t>(std::max<int64_t>(0, w.x1 - w.x0));
    result.height = static_cast<int32_t>(std::max<int64_t>(0, w.y1 - w.y0));
    const size_t size = static_cast<size_t>(result.width) * static_cast<size_t>(result.height) * 4;
    // A flattened cut writes every pixel below; a transparent one writes only the object's.
    if (flatten)
        result.pixels.resize(size);
    else
        result.pixels.assign(size, 0);
    if (result.width == 0 || result.height == 0) return result;

    const uint8_t flat[4] = {background[0], background[1], background[2], 255};
    // Columns of the result that fall inside the box; the rest is outside the object.
    const int64_t boxLeft = box.x, boxRight = int64_t{box.x} + box.width;
    const int64_t boxTop = box.y, boxBottom = int64_t{box.y} + box.height;
    const int64_t inFirst = std::clamp(boxLeft - w.x0, int64_t{0}, int64_t{result.width});
    const int64_t inLast = std::clamp(boxRight - w.x0, inFirst, int64_t{result.width});
    const size_t stride = static_cast<size_t>(image.width) * 4;
    const size_t outStride = static_cast<size_t>(result.width) * 4;

    for (int64_t y = 0; y < result.height; ++y) {
        const int64_t photoY = w.y0 + y;
        uint8_t* out = result.pixels.data() + static_cast<size_t>(y) * outStride;
        const bool rowInBox = photoY >= boxTop && photoY < boxBottom;
        if (!rowInBox) {
            if (flatten) fillPixels(out, result.width, flat);
            continue;
        }
        if (flatten) {
            fillPixels(out, inFirst, flat);
            fillPixels(out + inLast * 4, result.width - inLast, flat);
        }
        const uint8_t* src = image.pixels.data() + static_cast<size_t>(photoY) * stride + static_cast<size_t>(w.x0) * 4;
        const uint8_t* maskRow = tooth.mask.data() + static_cast<size_t>(photoY - boxTop) * box.width;
        const int64_t maskShift = w.x0 - boxLeft;  // result column x is mask column x + maskShift
        for (int64_t x = inFirst; x < inLast; ++x) {
            const uint8_t* p = src + x * 4;
            uint8_t* o = out + x * 4;
            const uint8_t alpha = maskRow[x + maskShift] != 0 ? p[3] : 0;
            if (!flatten) {
                if (alpha != 0) std::memcpy(o, p, 4);
            } else if (alpha == 255) {
                std::memcpy(o, p, 4);
            } else if (alpha == 0) {
                std::memcpy(o, flat, 4);
            } else {
                o[0] = blendChannel(p[0], alpha, background[0]);
                o[1] = blendChannel(p[1], alpha, background[1]);
                o[2] = blendChannel(p[2], alpha, background[2]);
                o[3] = 255;
            }
        }
    }
    return result;
}

}  // namespace qln
