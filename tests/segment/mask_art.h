// Masks written as pictures: '#' is a set pixel, anything else unset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace qln::testing {

// An object at (x, y) whose mask is drawn by rows (all rows of equal length).
inline Tooth drawnTooth(int x, int y, const std::vector<std::string>& rows)
{
    Tooth tooth;
    const int height = static_cast<int>(rows.size());
    const int width = height > 0 ? static_cast<int>(rows[0].size()) : 0;
    tooth.box = Rect{x, y, width, height};
    for (const std::string& row : rows)
        for (const char c : row) tooth.mask.push_back(c == '#' ? 255 : 0);
    return tooth;
}

// The object's mask drawn as rows of '#' and '.'.
inline std::vector<std::string> picture(const Tooth& tooth)
{
    std::vector<std::string> rows;
    for (int r = 0; r < tooth.box.height; ++r) {
        std::string row;
        for (int c = 0; c < tooth.box.width; ++c)
            row += tooth.mask[static_cast<size_t>(r) * tooth.box.width + c] != 0 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

inline int64_t setPixels(const Tooth& tooth)
{
    int64_t count = 0;
    if (isEmpty(tooth)) return 0;
    for (const uint8_t b : tooth.mask) count += b != 0;
    return count;
}

// Every mask byte is 0 or 255 and the mask covers its box exactly.
inline bool wellFormed(const Tooth& tooth)
{
    if (isEmpty(tooth)) return tooth.mask.empty();
    if (tooth.mask.size() != static_cast<size_t>(tooth.box.width) * tooth.box.height) return false;
    for (const uint8_t b : tooth.mask)
        if (b != 0 && b != 255) return false;
    return true;
}

// The box is tight: its first and last rows and columns each hold a set pixel.
inline bool tight(const Tooth& tooth)
{
    if (isEmpty(tooth)) return false;
    const Rect& b = tooth.box;
    bool top = false, bottom = false, left = false, right = false;
    for (int c = 0; c < b.width; ++c) {
        top = top || contains(tooth, b.x + c, b.y);
        bottom = bottom || contains(tooth, b.x + c, b.y + b.height - 1);
    }
    for (int r = 0; r < b.height; ++r) {
        left = left || contains(tooth, b.x, b.y + r);
        right = right || contains(tooth, b.x + b.width - 1, b.y + r);
    }
    return top && bottom && left && right;
}

}  // namespace qln::testing
