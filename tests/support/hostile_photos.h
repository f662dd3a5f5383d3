// Photo files whose structure no real photo has, made at run time from a small
// JPEG and PNG that the program's own encoder wrote, on either system: the
// small forms of files that cost one decoder or the other gigabytes or
// minutes, and the damaged files the other system's decoder took for photos.
// Each comes with the reason the structure check refuses it ("" for a file it
// lets through to the decoder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/photo_check.h"

namespace hostile {

struct CraftedPhoto {
    std::string name;
    std::string bytes;
    std::string reason;  // the check's refusal; empty when it passes
};

inline std::string be16(uint32_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }
inline std::string be32(uint32_t value) { return be16(value >> 16) + be16(value & 0xFFFF); }

// A PNG chunk with its checksum, or with the checksum off by one.
inline std::string chunk(const std::string& type, const std::string& data, bool badChecksum = false)
{
    const std::string body = type + data;
    const uint32_t crc = qln::pngCrc(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc + (badChecksum ? 1 : 0));
}

// A JPEG marker segment holding payload.
inline std::string segment(uint8_t marker, const std::string& payload)
{
    return std::string("\xFF", 1) + static_cast<char>(marker) + be16(static_cast<uint32_t>(payload.size() + 2)) + payload;
}

// Offset of the first segment with this marker ahead of the first scan (the
// scan itself included), walked by the segments' lengths; npos if none.
inline size_t findSegment(const std::string& jpeg, uint8_t marker)
{
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        if (static_cast<uint8_t>(jpeg[at]) != 0xFF) return std::string::npos;
        const auto code = static_cast<uint8_t>(jpeg[at + 1]);
        if (code == marker) return at;
        if (code == 0xDA) return std::string::npos;
        at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    }
    return std::string::npos;
}

inline std::string afterStart(const std::string& jpeg, const std::string& inserted)
{
    return jpeg.substr(0, 2) + inserted + jpeg.substr(2);
}

// The JPEG with bytes placed between its first two segments.
inline std::string afterFirstSegment(const std::string& jpeg, const std::string& inserted)
{
    const size_t end = 4 + (static_cast<uint8_t>(jpeg[4]) << 8 | static_cast<uint8_t>(jpeg[5]));
    return jpeg.substr(0, end) + inserted + jpeg.substr(end);
}

// The baseline JPEG with its frame's size replaced.
inline std::string withFrameSize(std::string jpeg, uint16_t width, uint16_t height)
{
    const size_t frame = findSegment(jpeg, 0xC0);
    if (frame == std::string::npos) return {};
    jpeg.replace(frame + 5, 4, be16(height) + be16(width));
    return jpeg;
}

// The JPEG with its scan (header and data) repeated to make count scans.
inline std::string withScans(const std::string& jpeg, int count)
{
    const size_t scan = findSegment(jpeg, 0xDA);
    if (scan == std::string::npos || jpeg.size() < scan + 2) return {};
    const std::string one = jpeg.substr(scan, jpeg.size() - 2 - scan);
    std::string out = jpeg.substr(0, scan);
    for (int i = 0; i < count; ++i) out += one;
    return out + "\xFF\xD9";
}

// An APP1 EXIF block holding the orientation.
inline std::string exifSegment(uint16_t orientation)
{
    const std::string tiff = std::string("II\x2A\x00\x08\x00\x00\x00", 8) + std::string("\x01\x00", 2) +
                             std::string("\x12\x01\x03\x00\x01\x00\x00\x00", 8) +
                             std::string(1, static_cast<char>(orientation)) + std::string(3, '\0') + std::string(4, '\0');
    return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

struct PngChunk {
    std::string type, data;
};

// The chunks of a PNG as the encoder wrote it (checksums dropped).
inline std::vector<PngChunk> chunksOf(const std::string& png)
{
    std::vector<PngChunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(png[at]) << 24 |
                                                      static_cast<uint8_t>(png[at + 1]) << 16 |
                                                      static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]));
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The PNG rebuilt with extra bytes placed right after the IHDR chunk.
inline std::string afterHeader(const std::string& png, const std::string& inserted)
{
    const size_t end = 8 + 12 + 13;
    return png.substr(0, end) + inserted + png.substr(end);
}

inline std::string pngHeaderOf(uint32_t width, uint32_t height, const std::string& goodPng)
{
    std::string data = chunksOf(goodPng).front().data;
    data.replace(0, 8, be32(width) + be32(height));
    return goodPng.substr(0, 8) + chunk("IHDR", data) + goodPng.substr(8 + 12 + 13);
}

inline std::string repeated(const std::string& piece, size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// goodJpeg: a baseline JPEG of at least 64 x 64 pixels; goodPng: a PNG as writeImage writes it.
inline std::vector<CraftedPhoto> craftedPhotos(const std::string& goodJpeg, const std::string& goodPng)
{
    const std::string codec = "Windows imaging codec error";
    const std::string limit = "Image exceeds pixel limit";
    const std::string segments = "Too many chunks or markers";
    const std::string metadata = "Too much metadata";
    const std::string scans = "Too many scans";
    const std::string junk = "Too much junk data";

    const std::vector<PngChunk> pngChunks = chunksOf(goodPng);
    std::string badHeaderChecksum = goodPng;
    badHeaderChecksum[8 + 8 + 13 + 3] = static_cast<char>(badHeaderChecksum[8 + 8 + 13 + 3] ^ 1);
    std::string badDataChecksum = goodPng;
    {
        const size_t idat = goodPng.find("IDAT");
        const size_t length = chunksOf(goodPng)[1].data.size();
        badDataChecksum[idat + 4 + length + 3] = static_cast<char>(badDataChecksum[idat + 4 + length + 3] ^ 1);
    }
    const std::string kilobytes64(65000, 'x');
    const size_t scan = findSegment(goodJpeg, 0xDA);
    const std::string comment = segment(0xFE, "note");

    return {
        {"good.jpg", goodJpeg, ""},
        {"good.png", goodPng, ""},
        // JPEG
        {"frame-taller-than-its-data.jpg", withFrameSize(goodJpeg, 65500, 732), codec},
        {"frame-over-the-pixel-limit.jpg", withFrameSize(goodJpeg, 8000, 6001), limit},
        {"frame-of-zero-rows.jpg", withFrameSize(goodJpeg, 64, 0), limit},
        {"2647-scans.jpg", withScans(goodJpeg, 2647), scans},
        {"100-scans.jpg", withScans(goodJpeg, 100), ""},
        {"70-app1-of-64-kb.jpg", afterStart(goodJpeg, repeated(segment(0xE1, kilobytes64), 70)), metadata},
        {"60-app1-of-64-kb.jpg", afterStart(goodJpeg, repeated(segment(0xE1, kilobytes64), 60)), ""},
        {"1001-comments.jpg", afterStart(goodJpeg, repeated(comment, 1001)), segments},
        {"1-mib-of-junk-between-markers.jpg", afterFirstSegment(goodJpeg, std::string(1 << 20, '\x55')), junk},
        {"100-junk-bytes-between-markers.jpg", afterFirstSegment(goodJpeg, std::string(100, '\x55')), ""},
        {"1-mib-of-junk-after-the-scan.jpg",
         goodJpeg.substr(0, goodJpeg.size() - 2) + std::string(1 << 20, '\x55') + "\xFF\xD9", junk},
        {"second-start-of-image.jpg", afterStart(goodJpeg, "\xFF\xD8"), codec},
        {"cut-in-the-scan.jpg", goodJpeg.substr(0, scan + (goodJpeg.size() - scan) / 2), codec},
        {"without-end-of-image.jpg", goodJpeg.substr(0, goodJpeg.size() - 2), codec},
        {"segment-length-1.jpg", afterStart(goodJpeg, "\xFF\xFE\x00\x01"), codec},
        // PNG
        {"header-checksum-wrong.png", badHeaderChecksum, codec},
        {"pixel-data-checksum-wrong.png", badDataChecksum, codec},
        {"text-checksum-wrong.png", afterHeader(goodPng, chunk("tEXt", std::string("Comment\0x", 9), true)), ""},
        {"48000000-by-1.png", pngHeaderOf(48'000'000, 1, goodPng), limit},
        {"65536-by-1.png", pngHeaderOf(65536, 1, goodPng), limit},
        {"0-by-1.png", pngHeaderOf(0, 1, goodPng), limit},
        {"text-claims-2-gib.png", goodPng.substr(0, 33) + be32(0x7FFFFFFF) + "tEXt" + std::string(100, 'x'), metadata},
        {"length-over-31-bits.png", goodPng.substr(0, 33) + be32(0x80000000u) + "IDAT" + std::string(100, 'x'), codec},
        {"10-mb-of-text.png", afterHeader(goodPng, repeated(chunk("tEXt", "Comment" + std::string(1, '\0') + kilobytes64), 160)), metadata},
        {"10000-empty-chunks.png", afterHeader(goodPng, repeated(chunk("prVt", ""), 10000)), segments},
        {"5000-empty-pixel-data-chunks.png", afterHeader(goodPng, repeated(chunk("IDAT", ""), 5000)), segments},
        {"text-before-the-header.png", goodPng.substr(0, 8) + chunk("tEXt", std::string("a\0b", 3)) + goodPng.substr(8), ""},
        {"palette-before-the-header.png", goodPng.substr(0, 8) + chunk("PLTE", "abc") + goodPng.substr(8), codec},
        {"second-header.png", afterHeader(goodPng, goodPng.substr(8, 25)), codec},
        {"without-end-chunk.png", goodPng.substr(0, goodPng.size() - 12), codec},
    };
}

}  // namespace hostile
