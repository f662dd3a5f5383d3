// The picture part of the canvas, without any window: the photo sampled through
// the view transform and the objects tinted over it with their rim. The canvas
// paints with it, and so does every other place that must show objects exactly
// as the canvas does (the batch tool's overview pictures).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "core/types.h"

namespace qln {

// Buffer pixels are 0x00RRGGBB.
inline constexpr uint32_t canvasBackgroundColour = 0x0026313B;
inline constexpr uint32_t selectedMaskColour = 0x0000EAC5;
inline constexpr uint32_t includedMaskColour = 0x0037A7EF;
inline constexpr uint32_t excludedMaskColour = 0x00AAAAAA;
inline constexpr Rgb nameTextColour{255, 255, 255};
inline constexpr Rgb nameBackgroundColour{35, 45, 55};

// canvas = offset + zoom x image, per axis.
struct CanvasView {
    double zoom = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
};

// Where the photo lands on a width x height canvas: the covered columns
// [x0, x1) and rows [y0, y1), and the photo column and row each of them shows.
struct PhotoPlacement {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::vector<int32_t> sourceColumn;  // index cx - x0
    std::vector<int32_t> sourceRow;     // index cy - y0
};

PhotoPlacement placePhoto(const Image& photo, const CanvasView& view, int32_t width, int32_t height);

// trunc toward zero to an int, saturating at the int range (0 for NaN).
int32_t truncToInt(double value);

// Paints the covered area of a canvas whose rows are canvasWidth pixels long:
// each photo pixel's colour bytes looked up in table, composited over the
// 12-pixel checkerboard by its alpha.
void paintPhoto(uint32_t* canvas, int32_t canvasWidth, const Image& photo, const PhotoPlacement& placement,
                const std::array<uint8_t, 256>& table);

// The colour of the object at index: selected, else included or excluded.
uint32_t maskColour(const Tooth& tooth, size_t index, int selected);

// Tints every object, in list order, over the painted photo: interior pixels one
// third colour, rim pixels (a neighbour trunc(1 / zoom) image pixels away is
// outside) in the colour itself.
void paintMasks(uint32_t* canvas, int32_t canvasWidth, const std::vector<Tooth>& teeth, int selected,
                const PhotoPlacement& placement, const CanvasView& view);

// The same with each object's colour given by colourOf(tooth, index).
void paintMasks(uint32_t* canvas, int32_t canvasWidth, const std::vector<Tooth>& teeth, const PhotoPlacement& placement,
                const CanvasView& view, const std::function<uint32_t(const Tooth&, size_t)>& colourOf);

// "T%03d" with the id, or the FDI number followed by that text in brackets:
// "T007", "21 (T003)".
std::string objectName(const Tooth& tooth);

// The canvas point of the object's box centre, where its name is shown.
Point nameAnchor(const Tooth& tooth, const CanvasView& view);

}  // namespace qln
