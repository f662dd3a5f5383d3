#include "tools/batch/overview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/canvas_picture.h"
#include "tools/batch/doubt.h"

namespace qln::batch {
namespace {

constexpr int32_t glyphWidth = 5;
constexpr int32_t glyphHeight = 7;

// 5 x 7 dots per glyph, one string per row, '#' set.
struct Glyph {
    char character;
    const char* rows[glyphHeight];
};

constexpr Glyph glyphs[] = {
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
};

const Glyph* glyphOf(char c)
{
    for (const Glyph& glyph : glyphs)
        if (glyph.character == c) return &glyph;
    return nullptr;
}

uint32_t packed(Rgb colour)
{
    return (uint32_t{colour.red} << 16) | (uint32_t{colour.green} << 8) | colour.blue;
}

void fill(uint32_t* pixels, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
          uint32_t colour)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) pixels[static_cast<size_t>(y) * width + x] = colour;
}

}  // namespace

void drawLabel(uint32_t* pixels, int32_t width, int32_t height, const std::string& text, int32_t x, int32_t y,
               int32_t scale)
{
    if (text.empty() || scale < 1) return;
    const int32_t advance = (glyphWidth + 1) * scale;
    const int32_t padding = scale;
    const int32_t boxWidth = static_cast<int32_t>(text.size()) * advance - scale + 2 * padding;
    const int32_t boxHeight = glyphHeight * scale + 2 * padding;
    const int32_t left = x - boxWidth / 2;
    const int32_t top = y - boxHeight / 2;
    fill(pixels, width, height, left, top, left + boxWidth, top + boxHeight, packed(nameBackgroundColour));
    const uint32_t ink = packed(nameTextColour);
    for (size_t k = 0; k < text.size(); ++k) {
        const Glyph* glyph = glyphOf(text[k]);
        if (glyph == nullptr) continue;
        const int32_t glyphLeft = left + padding + static_cast<int32_t>(k) * advance;
        for (int32_t row = 0; row < glyphHeight; ++row)
            for (int32_t col = 0; col < glyphWidth; ++col) {
                if (glyph->rows[row][col] != '#') continue;
                const int32_t dotX = glyphLeft + col * scale;
                const int32_t dotY = top + padding + row * scale;
                fill(pixels, width, height, dotX, dotY, dotX + scale, dotY + scale, ink);
            }
    }
}

uint32_t bandColour(const Tooth& tooth)
{
    if (!tooth.included) return excludedMaskColour;
    switch (confidenceBand(tooth)) {
    case ConfidenceBand::High: return highBandColour;
    case ConfidenceBand::Medium: return mediumBandColour;
    case ConfidenceBand::Low: return lowBandColour;
    case ConfidenceBand::Manual: break;
    }
    return includedMaskColour;
}

int32_t labelScale(int32_t overviewWidth)
{
    // 7 dots of scale pixels, shown at cardWidth / overviewWidth.
    const int32_t scale = (legibleNameHeight * overviewWidth + glyphHeight * cardWidth - 1) / (glyphHeight * cardWidth);
    return std::max(scale, 1);
}

namespace {

double overviewZoom(int32_t width, int32_t height)
{
    const int32_t longSide = std::max(width, height);
    return longSide > overviewLongSide ? static_cast<double>(overviewLongSide) / longSide : 1.0;
}

}  // namespace

Size overviewSize(int32_t width, int32_t height)
{
    const double zoom = overviewZoom(width, height);
    auto side = [&](int32_t length) {
        return std::clamp<int32_t>(static_cast<int32_t>(std::lround(length * zoom)), 1, overviewLongSide);
    };
    return {side(width), side(height)};
}

Image overviewPicture(const Image& photo, const std::vector<Tooth>& teeth)
{
    const double zoom = overviewZoom(photo.width, photo.height);
    const Size size = overviewSize(photo.width, photo.height);
    const int32_t width = size.width;
    const int32_t height = size.height;
    const int32_t scale = labelScale(width);
    std::array<uint8_t, 256> unchanged{};
    for (int i = 0; i < 256; ++i) unchanged[i] = static_cast<uint8_t>(i);

    // Painted in bands of rows that stay in the cache until they are copied out:
    // a band is a canvas of its own whose view is moved up by the band's top row,
    // so every pixel comes out as on one canvas of the whole picture. The band
    // height is a whole number of checkerboard cells.
    constexpr int32_t bandRows = 48;
    std::vector<uint32_t> band(static_cast<size_t>(width) * bandRows);
    Image picture{width, height, PixelBytes(static_cast<size_t>(width) * height * 4)};
    // 0x00RRGGBB in memory order is blue, green, red, 0 on this little-endian
    // machine: with the alpha byte set, each canvas pixel is one BGRA pixel.
    static_assert(std::endian::native == std::endian::little);
    for (int32_t top = 0; top < height; top += bandRows) {
        const int32_t rows = std::min(bandRows, height - top);
        std::fill(band.begin(), band.end(), canvasBackgroundColour);
        const CanvasView view{zoom, 0.0, -static_cast<double>(top)};
        const PhotoPlacement placement = placePhoto(photo, view, width, rows);
        paintPhoto(band.data(), width, photo, placement, unchanged);
        // The canvas's own mask painting, each object in its confidence band's colour.
        paintMasks(band.data(), width, teeth, placement, view,
                   [](const Tooth& tooth, size_t) { return bandColour(tooth); });
        for (const Tooth& tooth : teeth) {
            if (isEmpty(tooth)) continue;
            // Placed on the whole picture: truncation toward zero would move a
            // label whose centre lies above the band.
            const Point at = nameAnchor(tooth, {zoom, 0.0, 0.0});
            drawLabel(band.data(), width, rows, objectName(tooth), at.x, at.y - top, scale);
        }
        uint8_t* out = picture.pixels.data() + static_cast<size_t>(top) * width * 4;
        for (size_t i = 0; i < static_cast<size_t>(width) * rows; ++i) {
            const uint32_t pixel = band[i] | 0xFF000000u;
            std::memcpy(out + i * 4, &pixel, 4);
        }
    }
    return picture;
}

}  // namespace qln::batch
