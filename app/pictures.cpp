/*
 * Fits photos into small boxes, samples them down and blends transparency into white. Thumbnails
 * take their dimensions from thumbnailSize and copy whole pixels; previewSize only computes a size
 * and leaves the scaling to the drawing side. Positive dimensions never give a side below one
 * pixel.
 */
#include "app/pictures.h"

#include <algorithm>
#include <cstring>

namespace qln {

Size thumbnailSize(int32_t width, int32_t height, Size box)
{
    const int64_t t = static_cast<int64_t>(static_cast<double>(height) * box.width / width);
    if (t <= box.height) return {box.width, static_cast<int32_t>(std::max<int64_t>(t, 1))};
    // Too tall at full box width, so the height is fixed instead: 4000 x 3000 in 112 x 64 has t =
    // 84, and 7168 / 84 gives 85 x 64.
    const int64_t area = static_cast<int64_t>(box.width) * box.height;
    return {static_cast<int32_t>(std::max<int64_t>(1, area / t)), box.height};
}

Image thumbnail(const Image& photo, Size box) { return thumbnail(photo, photo.width, photo.height, box); }

Image thumbnail(const Image& photo, int32_t fullWidth, int32_t fullHeight, Size box)
{
    // The full size sets the shape, but the loops index by photo's own dimensions, which may be
    // smaller after a reduced decoding.
    const Size size = thumbnailSize(fullWidth, fullHeight, box);
    Image small;
    small.width = size.width;
    small.height = size.height;
    small.pixels.resize(static_cast<size_t>(size.width) * size.height * 4);
    for (int32_t y = 0; y < size.height; ++y) {
        const int64_t sourceY = static_cast<int64_t>(y) * photo.height / size.height;
        for (int32_t x = 0; x < size.width; ++x) {
            const int64_t sourceX = static_cast<int64_t>(x) * photo.width / size.width;
            std::memcpy(&small.pixels[(static_cast<size_t>(y) * size.width + x) * 4],
                        &photo.pixels[(static_cast<size_t>(sourceY) * photo.width + sourceX) * 4], 4);
        }
    }
    return small;
}

Size previewSize(int32_t width, int32_t height)
{
    int32_t w = std::min(width, 460);
    const int64_t d = static_cast<int64_t>(static_cast<double>(w) * height / width);
    int32_t h = static_cast<int32_t>(std::max<int64_t>(d, 1));
    // For 1000 x 2000, w = 460 and d = 920, so w becomes 460 * 420 / 920 = 210.
    if (d >= 421) {
        w = static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(w) * 420 / d));
        h = 420;
    }
    return {w, h};
}

void compositeOverWhite(Image& picture)
{
    // Alpha stays as it was, so a second call would lighten translucent pixels again. Black at
    // alpha 128 becomes 127.
    for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        const unsigned a = picture.pixels[i + 3];
        for (size_t k = 0; k < 3; ++k)
            picture.pixels[i + k] = static_cast<uint8_t>((picture.pixels[i + k] * a + (255 - a) * 255) / 255);
    }
}

}  // namespace qln
