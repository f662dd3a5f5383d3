// The memory one photo takes while it is read, recognised and exported, known
// from its structure before a byte of it is decoded.
#pragma once

#include <cstdint>

#include "core/photo_check.h"

namespace qln {

struct PhotoMemory {
    // Everything else a photo needs once decoded: the network's input, its
    // proposals and masks, the pictures being encoded.
    static constexpr uint64_t workingBytes = 64u << 20;
};

// The pixel buffer (4 bytes a pixel), what the decoder holds beside it, and
// PhotoMemory::workingBytes. A JPEG whose frame is decoded scan after scan
// (progressive, or several scans) keeps every coefficient of the frame, 128
// bytes a block; one read in one pass keeps a few rows of blocks and the strip
// of rows being turned. libpng keeps three rows of the
// file (the row, the one above it, the row transformed). Either decoder's tables
// and buffers are taken as 1 MiB. On Windows the
// imaging component decodes the whole frame into a buffer of its own before it
// is converted, as large again as the pixel buffer. 0 for a structure of
// neither kind (nothing would be decoded).
uint64_t photoMemoryBytes(const PhotoStructure& structure);

// Copies of a frame's pixels this system's decoder holds while it reads a photo: 1
// where the decoder writes into the pixel buffer itself (libjpeg-turbo, libpng), 2
// where the imaging component keeps a frame of its own beside it. Defined by the
// system's decoder (read_image.cpp, read_image_wic.cpp).
int decodedFrameCopies();

}  // namespace qln
