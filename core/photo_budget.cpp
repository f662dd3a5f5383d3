#include "core/photo_budget.h"

namespace qln {

uint64_t photoMemoryBytes(const PhotoStructure& structure)
{
    if (structure.kind == PhotoKind::other) return 0;
    const uint64_t width = structure.width, height = structure.height;
    const uint64_t pixels = width * height * 4;
    uint64_t decoder = 0;
    if (structure.kind == PhotoKind::jpeg) {
        const uint64_t strip = width * 4 * 64;
        if (structure.progressive || structure.scans > 1)
            decoder = structure.frameBlocks * 128 + strip;
        else
            decoder = width * 32 * 4 * 4 + strip;  // rows of 4 x 8 blocks of up to 4 components, sampled and turned
    } else {
        decoder = 2 * (width * structure.components * ((structure.bitDepth + 7) / 8) + 1) + (64u << 10);
    }
#ifdef _WIN32
    decoder += pixels;
#endif
    return pixels + decoder + PhotoMemory::workingBytes;
}

}  // namespace qln
