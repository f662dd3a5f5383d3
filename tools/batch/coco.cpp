#include "tools/batch/coco.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/batch/escape.h"

namespace qln::batch {
namespace {

void appendNumber(std::string& out, uint64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void appendSigned(std::string& out, int64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// The shortest decimal text that reads back as the same float.
void appendFloat(std::string& out, float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void appendAnnotation(std::string& out, const CocoObject& object, uint64_t id, uint64_t imageId,
                      const CocoPhoto& photo)
{
    out += "{\"id\":";
    appendNumber(out, id);
    out += ",\"image_id\":";
    appendNumber(out, imageId);
    out += ",\"category_id\":1,\"bbox\":[";
    appendSigned(out, object.box.x);
    out += ',';
    appendSigned(out, object.box.y);
    out += ',';
    appendSigned(out, object.box.width);
    out += ',';
    appendSigned(out, object.box.height);
    out += "],\"area\":";
    appendNumber(out, object.area);
    out += ",\"iscrowd\":0,\"segmentation\":{\"size\":[";
    appendSigned(out, photo.height);
    out += ',';
    appendSigned(out, photo.width);
    out += "],\"counts\":";
    out += jsonString(compressedCounts(object.counts));
    out += '}';
    if (object.scored && std::isfinite(object.score)) {
        out += ",\"score\":";
        appendFloat(out, object.score);
    }
    if (object.fdi != 0) {
        out += ",\"fdi\":";
        appendSigned(out, object.fdi);
    }
    out += '}';
}

// The width x height row-major mask in column-major order, copied in square tiles
// so that both sides are read and written a cache line at a time.
std::vector<uint8_t> transposed(const std::vector<uint8_t>& mask, int32_t width, int32_t height)
{
    constexpr int32_t tile = 32;
    std::vector<uint8_t> columns(mask.size());
    for (int32_t y0 = 0; y0 < height; y0 += tile)
        for (int32_t x0 = 0; x0 < width; x0 += tile) {
            const int32_t y1 = std::min(y0 + tile, height);
            const int32_t x1 = std::min(x0 + tile, width);
            for (int32_t x = x0; x < x1; ++x)
                for (int32_t y = y0; y < y1; ++y)
                    columns[static_cast<size_t>(x) * height + y] = mask[static_cast<size_t>(y) * width + x];
        }
    return columns;
}

// The first row from row on whose pixel is not set (set true) or is set (set
// false), or length when there is none. Whole runs of a 0/255 mask are skipped
// eight bytes at a time.
int32_t nextChange(const uint8_t* column, int32_t row, int32_t length, bool set)
{
    const uint64_t same = set ? ~uint64_t{0} : 0;
    while (row + 8 <= length) {
        uint64_t word = 0;
        std::memcpy(&word, column + row, 8);
        if (word != same) break;
        row += 8;
    }
    while (row < length && (column[row] != 0) == set) ++row;
    return row;
}

}  // namespace

CocoObject cocoObject(const Tooth& tooth, int32_t width, int32_t height)
{
    CocoObject object;
    object.box = tooth.box;
    object.scored = tooth.automatic;
    object.score = tooth.confidence;
    object.fdi = tooth.fdi;
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (isEmpty(tooth)) {
        object.counts.push_back(static_cast<uint32_t>(total));
        return object;
    }
    // Runs end where the pixel value changes in column-major order. Changes lie
    // in the box's columns: inside the box, and where a column's box part meets
    // the unset pixels above or below it. The mask is read from a column-major
    // copy, where a column's runs lie in consecutive bytes and are skipped a word
    // at a time.
    const Rect& box = tooth.box;
    const std::vector<uint8_t> columns = transposed(tooth.mask, box.width, box.height);
    for (const uint8_t byte : columns) object.area += byte != 0;
    bool set = false;
    uint64_t runStart = 0;
    auto change = [&](uint64_t at, bool value) {
        object.counts.push_back(static_cast<uint32_t>(at - runStart));
        runStart = at;
        set = value;
    };
    for (int32_t col = 0; col < box.width; ++col) {
        const uint64_t columnStart = static_cast<uint64_t>(box.x + col) * static_cast<uint64_t>(height);
        const uint8_t* column = columns.data() + static_cast<size_t>(col) * box.height;
        if (set && box.y > 0) change(columnStart, false);
        for (int32_t row = 0; row < box.height;) {
            row = nextChange(column, row, box.height, set);
            if (row < box.height) change(columnStart + static_cast<uint64_t>(box.y + row), !set);
        }
        if (set && box.y + box.height < height) change(columnStart + static_cast<uint64_t>(box.y + box.height), false);
    }
    const uint64_t afterBox = static_cast<uint64_t>(box.x + box.width) * static_cast<uint64_t>(height);
    if (set && afterBox < total) change(afterBox, false);
    object.counts.push_back(static_cast<uint32_t>(total - runStart));
    return object;
}

std::string compressedCounts(const std::vector<uint32_t>& counts)
{
    std::string text;
    text.reserve(counts.size() * 2);
    for (size_t i = 0; i < counts.size(); ++i) {
        int64_t value = counts[i];
        if (i > 2) value -= counts[i - 2];
        for (bool more = true; more;) {
            int64_t group = value & 0x1f;
            value >>= 5;  // arithmetic: a negative difference stays negative
            more = (group & 0x10) != 0 ? value != -1 : value != 0;
            if (more) group |= 0x20;
            text += static_cast<char>('0' + group);
        }
    }
    return text;
}

std::string cocoJson(const std::vector<const CocoPhoto*>& entries, const std::vector<CocoNetwork>& networks)
{
    std::string out = "{\"info\":{\"description\":\"quillon-batch run\",\"networks\":[";
    for (size_t i = 0; i < networks.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"folder\":" + jsonString(networks[i].folder) + ",\"file\":" + jsonString(networks[i].file) +
               ",\"sha256\":" + jsonString(networks[i].sha256) + "}";
    }
    out += "]},\n\"categories\":[{\"id\":1,\"name\":\"tooth\",\"supercategory\":\"tooth\"}],\n\"images\":[";
    bool first = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == nullptr) continue;
        const CocoPhoto& photo = *entries[i];
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"id\":";
        appendNumber(out, i + 1);
        out += ",\"file_name\":";
        out += jsonString(photo.fileName);
        out += ",\"width\":";
        appendSigned(out, photo.width);
        out += ",\"height\":";
        appendSigned(out, photo.height);
        out += '}';
    }
    out += "],\n\"annotations\":[";
    uint64_t id = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == nullptr) continue;
        for (const CocoObject& object : entries[i]->objects) {
            out += id == 0 ? "\n" : ",\n";
            appendAnnotation(out, object, ++id, i + 1, *entries[i]);
        }
    }
    out += "]}\n";
    return out;
}

}  // namespace qln::batch
