#include "core/orientation.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qln {

int effectiveOrientation(int exifOrientation)
{
    return exifOrientation >= 2 && exifOrientation <= 8 ? exifOrientation : 1;
}

OrientationPlan orientationPlan(int orientation)
{
    OrientationPlan plan;
    plan.orientation = effectiveOrientation(orientation);
    plan.transposes = plan.orientation >= 5;
    plan.mirrorsRows = plan.orientation == 2 || plan.orientation == 3;
    plan.fromBottom = plan.orientation == 3 || plan.orientation == 4;
    return plan;
}

void mirrorRow(uint8_t* row, size_t width)
{
    if (width < 2) return;
    for (size_t left = 0, right = width - 1; left < right; ++left, --right) {
        uint8_t a[4], b[4];
        std::memcpy(a, row + left * 4, 4);
        std::memcpy(b, row + right * 4, 4);
        std::memcpy(row + left * 4, b, 4);
        std::memcpy(row + right * 4, a, 4);
    }
}

// Output pixel (x, y) of the oriented picture (height wide) takes stored pixel
//   5: (y, x)   6: (y, H-1-x)   7: (W-1-y, H-1-x)   8: (W-1-y, x).
// So stored column sx becomes output row y = sx (5, 6) or W-1-sx (7, 8), and the
// stored rows of a strip land side by side in that row: at x = sy (5, 8) or at
// x = H-1-sy (6, 7). Each output row gets rowCount adjacent pixels per strip.
// Blocks of 4 x 4 pixels are transposed in registers where SSE2 is available.
void placeTransposedRows(const uint8_t* strip, int64_t firstRow, int64_t rowCount, int64_t width, int64_t height,
                         int orientation, uint8_t* out)
{
    const bool columnFromLeft = orientation == 5 || orientation == 6;
    const bool rowsLeftToRight = orientation == 5 || orientation == 8;
    const size_t stripStride = static_cast<size_t>(width) * 4;
    const size_t outStride = static_cast<size_t>(height) * 4;
    // Output x of strip row i.
    const auto outX = [&](int64_t i) { return rowsLeftToRight ? firstRow + i : height - 1 - firstRow - i; };
    const auto outRow = [&](int64_t sx) {
        return out + static_cast<size_t>(columnFromLeft ? sx : width - 1 - sx) * outStride;
    };

    int64_t sx = 0;
#if defined(__SSE2__)
    const int64_t fullRows = rowCount & ~int64_t{3};
    for (; sx + 4 <= width; sx += 4) {
        uint8_t* rows[4] = {outRow(sx), outRow(sx + 1), outRow(sx + 2), outRow(sx + 3)};
        for (int64_t i = 0; i < fullRows; i += 4) {
            const uint8_t* from = strip + static_cast<size_t>(i) * stripStride + static_cast<size_t>(sx) * 4;
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + stripStride));
            const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * stripStride));
            const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * stripStride));
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
            const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
            // Column k of the block: the pixels of stored rows i .. i + 3 in column sx + k.
            __m128i columns[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                  _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
            const int64_t x = rowsLeftToRight ? outX(i) : outX(i + 3);
            for (int k = 0; k < 4; ++k) {
                if (!rowsLeftToRight) columns[k] = _mm_shuffle_epi32(columns[k], _MM_SHUFFLE(0, 1, 2, 3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[k] + static_cast<size_t>(x) * 4), columns[k]);
            }
        }
        for (int64_t i = fullRows; i < rowCount; ++i)
            for (int k = 0; k < 4; ++k)
                std::memcpy(rows[k] + static_cast<size_t>(outX(i)) * 4,
                            strip + static_cast<size_t>(i) * stripStride + static_cast<size_t>(sx + k) * 4, 4);
    }
#endif
    for (; sx < width; ++sx) {
        uint8_t* row = outRow(sx);
        for (int64_t i = 0; i < rowCount; ++i)
            std::memcpy(row + static_cast<size_t>(outX(i)) * 4,
                        strip + static_cast<size_t>(i) * stripStride + static_cast<size_t>(sx) * 4, 4);
    }
}

}  // namespace qln
