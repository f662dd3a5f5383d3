/*
 * Turns a folder of labelled photos into a list of samples, and later one sample at a time into a
 * map of instance ids. readIndex and readDemoFolder fill the same Sample; its outlines flag makes
 * readLabels either fill polygons or read a label picture. Both ways end by renumbering, so the
 * ids in use run from 1 to count without gaps and id - 1 can serve as an index. Missing or
 * malformed index data ends in an exception.
 */
#include "tools/eval/eval_data.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "app/annotations.h"
#include "core/image_io.h"

namespace qln::eval {

namespace {

// Splits at every comma and knows no quoting, so a field cannot contain a comma itself.
std::vector<std::string> splitCsvLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    // getline yields nothing after a final comma, so the empty last field is added here: "a,b,"
    // has three fields.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    for (auto& f : fields)
        if (!f.empty() && f.back() == '\r') f.pop_back();
    return fields;
}

std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<Sample> readIndex(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "index.csv");
    if (!in) throw std::runtime_error("cannot open " + (folder / "index.csv").string());
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("empty index.csv");
    const auto head = splitCsvLine(line);
    std::map<std::string, size_t> column;
    // Fields are found by column name, so the order of the columns is free and extra ones do no
    // harm.
    for (size_t k = 0; k < head.size(); ++k) column[head[k]] = k;
    for (const char* name : {"id", "source", "teeth", "image", "label"})
        if (!column.count(name)) throw std::runtime_error(std::string("index.csv lacks column ") + name);
    std::vector<Sample> samples;
    // The header is row 1 and blank lines count too, so the numbers in messages match the lines of
    // the file.
    int row = 1;
    while (std::getline(in, line)) {
        ++row;
        if (trimmed(line).empty()) continue;
        const auto f = splitCsvLine(line);
        // With this check every column position taken from the header is a valid index into the
        // row.
        if (f.size() < head.size()) throw std::runtime_error("index.csv row " + std::to_string(row) + " is short");
        Sample s;
        s.id = f[column["id"]];
        s.source = f[column["source"]];
        try {
            s.teeth = std::stoi(f[column["teeth"]]);
        } catch (const std::exception&) {
            throw std::runtime_error("index.csv row " + std::to_string(row) + " has a bad teeth count");
        }
        s.image = folder / f[column["image"]];
        s.labels = folder / f[column["label"]];
        samples.push_back(std::move(s));
    }
    return samples;
}

std::vector<Sample> readDemoFolder(const std::filesystem::path& folder)
{
    std::vector<Sample> samples;
    for (int n = 1; n <= 10; ++n) {
        Sample s;
        s.image = folder / "images" / demoImageName(n);
        s.labels = folder / "annotations" / demoAnnotationName(n);
        // A number with only one of its two files is skipped without a message.
        if (!std::filesystem::exists(s.image) || !std::filesystem::exists(s.labels)) continue;
        s.id = s.image.stem().string();
        s.source = "demo";
        // The count is not known before the outlines are read; -1 keeps the sample from being
        // dropped by a minimum number of teeth.
        s.teeth = -1;
        s.outlines = true;
        samples.push_back(std::move(s));
    }
    return samples;
}

std::set<std::string> readIdList(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::set<std::string> ids;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (!line.empty()) ids.insert(line);
    }
    return ids;
}

void fillOutline(const std::vector<Point>& outline, int32_t width, int32_t height, std::vector<int32_t>& ids, int32_t value)
{
    const size_t n = outline.size();
    // Fewer than three points enclose no area.
    if (n < 3) return;
    std::vector<double> cross;
    for (int32_t y = 0; y < height; ++y) {
        const double cy = y + 0.5;
        cross.clear();
        for (size_t k = 0; k < n; ++k) {
            const Point a = outline[k];
            const Point b = outline[(k + 1) % n];
            // Half-open in y so a vertex on the scan line is counted once.
            if ((a.y <= cy) == (b.y <= cy)) continue;
            // Level edges were skipped above, so the divisor is not zero. The edge from (2, 0) to
            // (6, 4) meets row 1, centre 1.5, at x = 2 + 1.5 * 4 / 4 = 3.5.
            cross.push_back(a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
        }
        std::sort(cross.begin(), cross.end());
        // A closed outline crosses a row an even number of times, so the sorted crossings pair up
        // as entry and exit; a concave outline gives several pairs.
        for (size_t k = 0; k + 1 < cross.size(); k += 2) {
            // Pixels whose centre x + 0.5 lies in [left, right).
            const double left = cross[k], right = cross[k + 1];
            // For a span from 3.5 to 6.2 this gives x0 = 3 and x1 = 6, which fills pixels 3, 4 and
            // 5 with centres 3.5, 4.5 and 5.5.
            int32_t x0 = static_cast<int32_t>(std::ceil(left - 0.5));
            int32_t x1 = static_cast<int32_t>(std::ceil(right - 0.5));
            // x1 is exclusive, so both ends may equal width; a span wholly outside the picture
            // becomes empty.
            x0 = std::clamp(x0, 0, width);
            x1 = std::clamp(x1, 0, width);
            for (int32_t x = x0; x < x1; ++x) ids[static_cast<size_t>(y) * width + x] = value;
        }
    }
}

LabelMap readLabels(const Sample& sample, int32_t width, int32_t height)
{
    LabelMap map;
    map.width = width;
    map.height = height;
    map.ids.assign(static_cast<size_t>(width) * height, 0);
    if (sample.outlines) {
        const auto ref = readOutlineFile(sample.labels, width, height);
        for (const auto& outline : ref.outlines) fillOutline(outline, width, height, map.ids, ++map.count);
        // An outline drawn over completely by later ones leaves no pixel; keep ids dense.
        std::vector<int32_t> remap(map.count + 1, 0);
        // remap first marks the ids that still have pixels and then holds their new numbers. If
        // outline 2 of 3 is covered, 3 becomes 2 and count drops to 2.
        for (int32_t v : map.ids) remap[v] = 1;
        remap[0] = 0;
        int32_t next = 0;
        for (int32_t v = 1; v <= map.count; ++v) remap[v] = remap[v] ? ++next : 0;
        for (int32_t& v : map.ids) v = remap[v];
        map.count = next;
        return map;
    }
    const Image labels = readImage(sample.labels);
    if (labels.width != width || labels.height != height)
        throw std::runtime_error("label map size differs from the photo: " + sample.id);
    int32_t remap[256] = {};
    // Pixels take four bytes each, and only the first is read as the label value.
    for (size_t k = 0; k < map.ids.size(); ++k) remap[labels.pixels[k * 4]] = 1;
    remap[0] = 0;  // background stays background
    // Label values may have gaps: if only 10 and 200 occur, they become 1 and 2.
    for (int v = 1; v < 256; ++v) remap[v] = remap[v] ? ++map.count : 0;
    for (size_t k = 0; k < map.ids.size(); ++k) map.ids[k] = remap[labels.pixels[k * 4]];
    return map;
}

}  // namespace qln::eval
