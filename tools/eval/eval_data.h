// The labelled photos quillon-eval scores: the teeth folder (index.csv, images,
// label maps) or the demo folder (photos with reference outlines).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/types.h"

namespace qln::eval {

// One photo to score; the picture and its labels are read only when scored.
struct Sample {
    std::string id;
    std::string source;
    int teeth = 0;                    // labelled teeth as listed, -1 when unknown
    std::filesystem::path image;
    std::filesystem::path labels;     // label map (8-bit, 0 = not a tooth) or outline file
    bool outlines = false;            // labels is a reference outline file
};

// Ground truth of one photo: one instance id per pixel (0 = not a tooth), ids 1..count.
struct LabelMap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 0;
    std::vector<int32_t> ids;
};

// Rows of index.csv (id,source,group,width,height,teeth,image,label), paths
// relative to the folder. Throws std::runtime_error on a missing or malformed index.
std::vector<Sample> readIndex(const std::filesystem::path& folder);

// demo-001 .. demo-010 of a demo folder (images/, annotations/) that have both files.
std::vector<Sample> readDemoFolder(const std::filesystem::path& folder);

// Ids listed one a line (blank lines and surrounding spaces ignored).
std::set<std::string> readIdList(const std::filesystem::path& path);

// The label map of a sample, of the photo's size: label values renumbered 1..count
// in order of value, or outlines filled at pixel centres (later outlines on top).
// Throws std::runtime_error when the map's size differs from the photo's.
LabelMap readLabels(const Sample& sample, int32_t width, int32_t height);

// Even-odd fill of a closed outline into a width x height id map: every pixel whose
// centre (x + 0.5, y + 0.5) lies inside gets value.
void fillOutline(const std::vector<Point>& outline, int32_t width, int32_t height, std::vector<int32_t>& ids, int32_t value);

}  // namespace qln::eval
