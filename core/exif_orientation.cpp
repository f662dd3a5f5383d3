// The EXIF Orientation tag through libexif (Linux); on Windows WIC's metadata query
// reader gives the same value.
#include "core/orientation.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qln {

namespace {

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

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
