#include "core/orientation.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qln {

namespace {

// Source pixel (sx, sy) for output pixel (x, y) of a W x H stored picture.
struct SourceOf {
    int orientation;
    int64_t w, h;
    void operator()(int64_t x, int64_t y, int64_t& sx, int64_t& sy) const
    {
        switch (orientation) {
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        default: sx = w - 1 - y; sy = x; break;  // 8
        }
    }
};

// Orientations 2 to 4 keep whole rows together: each output row is a stored row,
// possibly reversed.
void flipRows(const uint8_t* src, uint8_t* dst, int64_t w, int64_t h, bool mirror, bool upsideDown)
{
    const size_t stride = static_cast<size_t>(w) * 4;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* from = src + static_cast<size_t>(upsideDown ? h - 1 - y : y) * stride;
        uint8_t* to = dst + static_cast<size_t>(y) * stride;
        if (!mirror) {
            std::memcpy(to, from, stride);
            continue;
        }
        for (int64_t x = 0; x < w; ++x) std::memcpy(to + x * 4, from + (w - 1 - x) * 4, 4);
    }
}

// Orientations 5 to 8 walk the stored picture along its columns; working in square
// tiles keeps both the rows read and the rows written in the cache.
void transposeTiled(const uint8_t* src, uint8_t* dst, int64_t w, int64_t h, int orientation)
{
    constexpr int64_t tile = 64;
    const int64_t outW = h, outH = w;
    const SourceOf source{orientation, w, h};
    for (int64_t ty = 0; ty < outH; ty += tile) {
        const int64_t yEnd = std::min(outH, ty + tile);
        for (int64_t tx = 0; tx < outW; tx += tile) {
            const int64_t xEnd = std::min(outW, tx + tile);
            for (int64_t y = ty; y < yEnd; ++y) {
                uint8_t* to = dst + (static_cast<size_t>(y) * outW + tx) * 4;
                for (int64_t x = tx; x < xEnd; ++x, to += 4) {
                    int64_t sx = 0, sy = 0;
                    source(x, y, sx, sy);
                    std::memcpy(to, src + (static_cast<size_t>(sy) * w + sx) * 4, 4);
                }
            }
        }
    }
}

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

int effectiveOrientation(int exifOrientation)
{
    return exifOrientation >= 2 && exifOrientation <= 8 ? exifOrientation : 1;
}

Image applyOrientation(Image stored, int orientation)
{
    orientation = effectiveOrientation(orientation);
    if (orientation == 1) return stored;
    const int64_t w = stored.width, h = stored.height;
    Image result;
    result.width = orientation >= 5 ? stored.height : stored.width;
    result.height = orientation >= 5 ? stored.width : stored.height;
    result.pixels.resize(stored.pixels.size());
    if (orientation <= 4)
        flipRows(stored.pixels.data(), result.pixels.data(), w, h, orientation != 4, orientation != 2);
    else
        transposeTiled(stored.pixels.data(), result.pixels.data(), w, h, orientation);
    return result;
}

int exifOrientation(const uint8_t* exifBlock, size_t size)
{
    if (exifBlock == nullptr || size < 6 || std::memcmp(exifBlock, "Exif\0\0", 6) != 0) return 1;
    std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
    if (!data) return 1;
    // The library would otherwise "repair" entries, for instance turn an Orientation
    // stored as LONG into a SHORT; only a genuine SHORT counts.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), exifBlock, static_cast<unsigned int>(std::min<size_t>(size, 0xFFFFu)));
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 ||
        entry->data == nullptr || entry->size < 2)
        return 1;
    return effectiveOrientation(exif_get_short(entry->data, exif_data_get_byte_order(data.get())));
}

}  // namespace qln
