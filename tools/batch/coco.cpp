#include "tools/batch/coco.h"

#include <charconv>
#include <cmath>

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
    out += "],\"counts\":[";
    for (size_t k = 0; k < object.counts.size(); ++k) {
        if (k > 0) out += ',';
        appendNumber(out, object.counts[k]);
    }
    out += "]}";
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
    // the unset pixels above or below it.
    const Rect& box = tooth.box;
    bool set = false;
    uint64_t runStart = 0;
    auto change = [&](uint64_t at, bool value) {
        object.counts.push_back(static_cast<uint32_t>(at - runStart));
        runStart = at;
        set = value;
    };
    for (int32_t col = 0; col < box.width; ++col) {
        const uint64_t columnStart = static_cast<uint64_t>(box.x + col) * static_cast<uint64_t>(height);
        if (set && box.y > 0) change(columnStart, false);
        for (int32_t row = 0; row < box.height; ++row) {
            const bool here = tooth.mask[static_cast<size_t>(row) * box.width + col] != 0;
            object.area += here;
            if (here != set) change(columnStart + static_cast<uint64_t>(box.y + row), here);
        }
        if (set && box.y + box.height < height) change(columnStart + static_cast<uint64_t>(box.y + box.height), false);
    }
    const uint64_t afterBox = static_cast<uint64_t>(box.x + box.width) * static_cast<uint64_t>(height);
    if (set && afterBox < total) change(afterBox, false);
    object.counts.push_back(static_cast<uint32_t>(total - runStart));
    return object;
}

std::string cocoJson(const std::vector<const CocoPhoto*>& entries)
{
    std::string out = "{\"info\":{\"description\":\"quillon-batch run\"},\n\"categories\":[{\"id\":1,\"name\":\"tooth\","
                      "\"supercategory\":\"tooth\"}],\n\"images\":[";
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
