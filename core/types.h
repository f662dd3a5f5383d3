// Core records shared by every part of Quillon: points, rectangles, decoded
// photos and segmented objects. Plain values; all behaviour lives in free
// functions elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace qln {

// A vertex or cursor position in photo pixels (displayed orientation).
struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Columns x .. x + width - 1 and rows y .. y + height - 1; covers nothing
// when width <= 0 or height <= 0.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Bytes that a resize leaves as they come from the allocator instead of zeroing them:
// a decoder that writes every byte of a 48 MB photo should not pay for a pass that
// clears it first. Explicit values (assign, a size and a value) are still written.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    // Only construction without a value is changed; with a value, allocator_traits
    // falls back to the usual construction.
    template <class U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
};

using PixelBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// A decoded picture: BGRA, straight alpha, rows top to bottom, no padding.
// pixels.size() == width * height * 4; width or height 0 means "no photo".
// Sizing pixels leaves the new bytes unset: whoever sizes it writes every byte.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    PixelBytes pixels;
};

// One segmented object. mask covers box row by row (255 inside, 0 outside;
// any nonzero byte reads as inside).
struct Tooth {
    int32_t id = 0;
    int32_t fdi = 0;
    Rect box{};
    std::vector<uint8_t> mask;
    bool automatic = false;
    bool reviewed = false;
    bool included = true;
    float confidence = -1.0f;
};

// An object is empty when its box has no area; its mask must not be read then.
inline bool isEmpty(const Tooth& tooth) { return tooth.box.width <= 0 || tooth.box.height <= 0; }

// Pixel (x, y) lies inside the object's box and its mask byte is nonzero.
inline bool contains(const Tooth& tooth, int x, int y)
{
    if (isEmpty(tooth)) return false;
    const int col = x - tooth.box.x;
    const int row = y - tooth.box.y;
    if (col < 0 || row < 0 || col >= tooth.box.width || row >= tooth.box.height) return false;
    return tooth.mask[static_cast<size_t>(row) * tooth.box.width + col] != 0;
}

// A valid FDI tooth number: 11-18, 21-28, 31-38, 41-48 (permanent) or
// 51-55, 61-65, 71-75, 81-85 (primary). 0 ("none") is not a number.
bool isValidFdi(int fdi);

}  // namespace qln
