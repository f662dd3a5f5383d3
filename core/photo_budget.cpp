#include "core/photo_budget.h"

namespace qln {

uint64_t photoMemoryBytes(const PhotoStructure& structure)
{
    if (structure.kind == PhotoKind::other) return 0;
    const uint64_t width = structure.width, height = structure.height;
    const uint64_t pixels = width * height * 4;
    uint64_t decoder = 0;
    if (structure.kind == PhotoKind::jpeg) {
        const uint64_t strip = width * 4 * 64 + (1u << 20);  // and the decoder's tables and buffers
        if (structure.progressive || structure.scans > 1)
            decoder = structure.frameBlocks * 128 + strip;
        else
            decoder = width * 32 * 4 * 4 + strip;  // rows of 4 x 8 blocks of up to 4 components, sampled and turned
    } else {
        decoder = 3 * (width * structure.components * ((structure.bitDepth + 7) / 8) + 1) + (1u << 20);
    }
    decoder += pixels * static_cast<uint64_t>(decodedFrameCopies() - 1);
    return pixels + decoder + PhotoMemory::workingBytes;
}

}  // namespace qln
