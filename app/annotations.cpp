/*
 * Reads reference outlines as whitespace-separated integers and builds the numbered names of the
 * demo files. A path is checked and opened first, then its stream goes to the parser, which fills
 * one result and returns it early at the first bad value. Callers therefore have to look at
 * complete to tell a partial list from a whole one.
 */
#include "app/annotations.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/regular_file.h"

namespace qln {

namespace {

constexpr int maxOutlines = 96;
constexpr int minVertices = 3;
constexpr int maxVertices = 100000;

std::filesystem::path demoName(int number, const char* extension)
{
    char name[32];
    // Pads to three digits: 7 with "txt" gives demo-007.txt.
    std::snprintf(name, sizeof name, "demo-%03d.%s", number, extension);
    return name;
}

}  // namespace

ReferenceOutlines readOutlines(std::istream& in, int width, int height)
{
    ReferenceOutlines result;
    int count = 0;
    if (!(in >> count) || count < 1 || count > maxOutlines) return result;
    result.declared = count;
    for (int outline = 0; outline < count; ++outline) {
        int vertices = 0;
        if (!(in >> vertices) || vertices < minVertices || vertices > maxVertices) return result;
        std::vector<Point> points;
        // The count is only a claim by the file, so at most 4096 points are reserved ahead; a
        // longer outline grows as its points are really read.
        points.reserve(static_cast<size_t>(std::min(vertices, 4096)));
        for (int v = 0; v < vertices; ++v) {
            Point point;
            if (!(in >> point.x >> point.y)) return result;
            if (point.x < 0 || point.y < 0 || point.x > width || point.y > height) return result;
            points.push_back(point);
        }
        result.outlines.push_back(std::move(points));
    }
    result.complete = true;
    return result;
}

ReferenceOutlines readOutlineFile(const std::filesystem::path& path, int width, int height)
{
    // A named pipe or a device in the demo folder must not stop the window.
    std::string reason;
    if (!isRegularFile(path, reason)) return {};
    std::ifstream in(path);
    if (!in) return {};
    return readOutlines(in, width, height);
}

std::filesystem::path demoAnnotationName(int number) { return demoName(number, "txt"); }

std::filesystem::path demoImageName(int number) { return demoName(number, "jpg"); }

}  // namespace qln
