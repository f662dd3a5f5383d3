// The structure of a photo file checked before any decoder sees it: PNG chunks
// and JPEG markers are walked without decoding a pixel, in time linear in the
// file and in a fixed amount of memory, and a file that no real photo resembles
// is refused with its reason. Both systems run this same check, so that their
// decoders only ever meet files within the same bounds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qln {

// The bounds of the check. Real photos stay far below each (beside them the
// largest figures met in the 15,000 photos and pictures it was tried on).
struct PhotoLimits {
    static constexpr uint64_t maxPixels = 48'000'000;
    static constexpr uint32_t maxSide = 65'535;
    static constexpr uint32_t maxJpegSide = 65'500;  // the most the JPEG decoders take
    // JPEG markers other than restarts, or PNG chunks other than pixel data (24).
    static constexpr uint32_t maxSegments = 1'000;
    // PNG pixel-data chunks beyond this many must hold 256 bytes each on average.
    static constexpr uint32_t freePixelChunks = 1'000;
    // Bytes of JPEG APPn and COM segments, or of PNG ancillary chunks (10.9 KB).
    static constexpr uint64_t maxMetadataBytes = 4u << 20;
    // Scans of one JPEG frame (10); encoders write 1 to 10, tuned progressive scripts a few dozen.
    static constexpr uint32_t maxScans = 100;
    // Bytes outside any marker segment: between segments, or in a scan beyond
    // the most its blocks can take (none).
    static constexpr uint64_t maxJunkBytes = 64u << 10;
};

enum class PhotoKind { other, jpeg, png };

// What the check found. kind other: neither signature; nothing else was read.
struct PhotoStructure {
    PhotoKind kind = PhotoKind::other;
    uint32_t width = 0, height = 0;  // of the frame or IHDR, as stored
    uint32_t segments = 0;           // JPEG markers (restarts not counted), PNG chunks
    uint32_t scans = 0;              // JPEG scans
    bool progressive = false;        // JPEG progressive frame
    uint32_t components = 0;         // JPEG frame components, PNG channels as stored
    uint32_t bitDepth = 8;           // PNG bits per channel (JPEG: 8)
    uint64_t frameBlocks = 0;        // JPEG 8 x 8 blocks of all components, padded to whole units
    uint64_t metadataBytes = 0;      // APPn and COM segments, PNG ancillary chunks
    uint64_t junkBytes = 0;
    std::string exif;                // the payload of the first EXIF APP1 segment ahead of the first scan
};

// Walks the file from its current position (its start). Throws
// std::runtime_error "Image exceeds pixel limit" (a side of 0 or over 65,535,
// 65,500 in a JPEG, or more than 48,000,000 pixels), "Too many chunks or markers", "Too much
// metadata", "Too many scans", "Too much junk data", or "Windows imaging codec
// error" for a file that is cut short, whose chunk checksums or segment
// lengths are wrong, or whose scans hold fewer bytes than their blocks need.
// The file's position is left wherever the walk ended.
PhotoStructure checkPhotoStructure(std::FILE* file);

// The PNG chunk checksum (CRC-32 of ISO 3309) of size bytes, continuing crc.
uint32_t pngCrc(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace qln
