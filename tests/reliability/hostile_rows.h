// The hostile photo files of the batch tool's measurements, each beside a plain
// photo of the same size: one row per file, written at run time on either system
// from pictures the program's own encoder made (and, for the progressive
// frames, tests/support/progressive_jpeg.h). Each row says how the run with it
// ends: 1 and the structure check's reason for a file that is refused, 0 for
// the 48-megapixel progressive photo, which is a photo and is exported.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "support/child_peak.h"
#include "support/hostile_photos.h"
#include "support/progressive_jpeg.h"

namespace hostile {

namespace rows {

namespace fs = std::filesystem;

// The zlib stream of count zero bytes in one dynamic block whose codes give a
// match of 258 bytes at distance 1 two bits: 373 KB for 384 MB, as the best
// compressors make it. Written by hand, since the Windows build has no zlib.
inline std::string zlibOfZeros(uint64_t count)
{
    std::string out("\x78\xDA", 2);
    uint32_t buffer = 0;
    int filled = 0;
    auto bits = [&](uint32_t value, int length) {  // least significant bit first
        for (int i = 0; i < length; ++i) {
            buffer |= ((value >> i) & 1u) << filled;
            if (++filled == 8) {
                out += static_cast<char>(buffer);
                buffer = 0;
                filled = 0;
            }
        }
    };
    auto code = [&](uint32_t value, int length) {  // a Huffman code, its first bit first
        for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
    };
    bits(1, 1);   // the last block
    bits(2, 2);   // dynamic codes
    bits(29, 5);  // 286 literal and length codes
    bits(0, 5);   // 1 distance code
    bits(14, 4);  // 18 code length codes, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    const int codeLengthLengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (const int length : codeLengthLengths) bits(static_cast<uint32_t>(length), 3);
    // Code length codes: 18 is "0", 1 is "10", 2 is "11".
    auto lengthOf = [&](int length) { length == 1 ? code(2, 2) : code(3, 2); };
    auto zeros = [&](int run) {  // 11 to 138 zero lengths
        code(0, 1);
        bits(static_cast<uint32_t>(run - 11), 7);
    };
    lengthOf(2);  // literal 0
    zeros(138);
    zeros(117);   // literals 1 to 255
    lengthOf(2);  // the end of the block
    zeros(28);    // lengths 257 to 284
    lengthOf(1);  // length 258
    lengthOf(1);  // distance 1
    // Literal and length codes: 285 is "0", literal 0 "10", the end "11"; distance 1 "0".
    uint64_t left = count;
    if (left > 0) {
        code(2, 2);
        --left;
    }
    for (; left >= 258; left -= 258) code(0, 2);
    for (; left > 0; --left) code(2, 2);
    code(3, 2);
    if (filled > 0) out += static_cast<char>(buffer);
    const uint32_t adler = static_cast<uint32_t>(count % 65521) << 16 | 1;  // Adler-32 of zeros
    return out + be32(adler);
}

// A smooth picture with a little grain, as a photo of 48 megapixels has.
inline void grainy(int x, int y, uint8_t rgb[3])
{
    uint32_t n = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    n ^= n >> 13;
    n *= 0x5bd1e995u;
    n ^= n >> 15;
    rgb[0] = static_cast<uint8_t>(100 + 60 * std::sin(x / 300.0) + (n & 7));
    rgb[1] = static_cast<uint8_t>(90 + 50 * std::cos(y / 200.0) + ((n >> 4) & 7));
    rgb[2] = static_cast<uint8_t>(110 + (x + y) / 200 % 40 + ((n >> 8) & 7));
}

inline void smooth(int x, int y, uint8_t rgb[3])
{
    rgb[0] = static_cast<uint8_t>(x / 40);
    rgb[1] = static_cast<uint8_t>(y / 30);
    rgb[2] = static_cast<uint8_t>((x + y) / 60);
}


inline void writeFile(const fs::path& path, const std::string& bytes) { fixtures::writeBytes(path, bytes); }

inline std::string encoded(const fs::path& scratch, const qln::Image& image, bool jpeg)
{
    std::error_code ignored;
    fs::remove(scratch, ignored);
    qln::writeImage(scratch, image, jpeg, 90);
    std::string bytes = fixtures::readBytes(scratch);
    fs::remove(scratch, ignored);
    return bytes;
}

}  // namespace rows

struct HostileRow {
    std::string label;  // what the file is
    std::string name;   // its file name; the plain photo is "plain-" + name
    int exitCode;       // of the run with the good photo: 1 when the file fails
    std::string reason;  // the refusal printed for it, empty when it is exported
    // Writes the hostile file and the plain photo of the same size (none where
    // plain is empty); false, with the reason, when this system cannot hold the file.
    std::function<bool(const std::filesystem::path& hostile, const std::filesystem::path& plain, std::string& why)> write;
    uint64_t holeBytes = 0;  // of a sparse file: bytes that take no disk
};

inline constexpr uint64_t eightGB = 8'000'000'000ull;

inline std::vector<HostileRow> hostileRows()
{
    namespace fs = std::filesystem;
    using namespace rows;
    const std::string codec = "Windows imaging codec error";
    const std::string limit = "Image exceeds pixel limit";
    const std::string segments = "Too many chunks or markers";
    const std::string metadata = "Too much metadata";

    // The plain PNG of width x height and the hostile file made from it by change.
    auto pngRow = [](int width, int height, std::function<std::string(const std::string&)> change) {
        return [=](const fs::path& hostile, const fs::path& plain, std::string&) {
            const std::string png = encoded(hostile.parent_path() / "scratch.png", fixtures::photo(width, height), false);
            if (!plain.empty()) writeFile(plain, png);
            writeFile(hostile, change(png));
            return true;
        };
    };
    auto emptyChunks = [&](int count) {
        return HostileRow{std::to_string(count) + " empty 12-byte chunks before the pixels",
                          std::to_string(count) + "-empty-chunks.png", 1, segments,
                          pngRow(640, 480, [count](const std::string& png) {
                              return afterHeader(png, repeated(chunk("prVt", ""), static_cast<size_t>(count)));
                          })};
    };

    std::vector<HostileRow> table = {
        {"141-byte PNG whose text chunk claims 2 GiB", "text-claims-2-gib.png", 1, metadata,
         pngRow(64, 64, [](const std::string& png) {
             return png.substr(0, 33) + be32(0x7FFFFFFF) + "tEXt" + std::string(100, 'x');
         })},
        {"PNG holding 10 MB of text chunks", "10-mb-of-text.png", 1, metadata,
         pngRow(640, 480, [](const std::string& png) {
             return afterHeader(png, repeated(chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(65000, 't')), 160));
         })},
        emptyChunks(10'000),
        emptyChunks(40'000),
        emptyChunks(500'000),
        {"PNG 48,000,000 x 1, 16-bit RGBA", "48000000-by-1.png", 1, limit,
         [](const fs::path& hostile, const fs::path& plain, std::string&) {
             const std::string header = be32(48'000'000) + be32(1) + std::string("\x10\x06\x00\x00\x00", 5);
             writeFile(hostile, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                                                   chunk("IDAT", zlibOfZeros(1 + uint64_t{48'000'000} * 8)) +
                                                   chunk("IEND", ""));
             if (!plain.empty()) writeFile(plain, encoded(hostile.parent_path() / "scratch.png", fixtures::opaquePicture(8000, 6000, smooth), false));
             return true;
         }},
        {"valid progressive JPEG with 2,647 scans, 8000 x 6000", "2647-scans.jpg", 1, "Too many scans",
         [](const fs::path& hostile, const fs::path& plain, std::string&) {
             writeFile(hostile, jpegWithScans(8000, 6000, smooth, mostScansScript(), 90, true));
             if (!plain.empty()) writeFile(plain, encoded(hostile.parent_path() / "scratch.jpg", fixtures::opaquePicture(8000, 6000, smooth), true));
             return true;
         }},
        {"progressive 4:4:4 JPEG of 48 megapixels", "progressive-48-mp.jpg", 0, "",
         [](const fs::path& hostile, const fs::path& plain, std::string&) {
             writeFile(hostile, jpegWithScans(8000, 6000, grainy, spectralScript()));
             // The same coefficients in one baseline scan: the same pixels to recognise and export.
             if (!plain.empty()) writeFile(plain, jpegWithScans(8000, 6000, grainy, baselineScript()));
             return true;
         }},
        {"4,000 APP1 markers of 64 KB in a 640 x 640 JPEG", "4000-app1.jpg", 1, metadata,
         [](const fs::path& hostile, const fs::path& plain, std::string&) {
             const std::string jpeg = encoded(hostile.parent_path() / "scratch.jpg", fixtures::photo(640, 640), true);
             if (!plain.empty()) writeFile(plain, jpeg);
             std::ofstream out(hostile, std::ios::binary);  // 262 MB, never held whole
             const std::string app1 = segment(0xE1, std::string(65533 - 2, 'x'));
             out << jpeg.substr(0, 2);
             for (int i = 0; i < 4000; ++i) out << app1;
             out << jpeg.substr(2);
             return static_cast<bool>(out);
         }},
        {"8 GB of junk bytes between JPEG markers (sparse)", "8-gb-of-junk.jpg", 1, "Too much junk data",
         [](const fs::path& hostile, const fs::path& plain, std::string& why) {
             const std::string jpeg = encoded(hostile.parent_path() / "scratch.jpg", fixtures::photo(640, 640), true);
             if (!plain.empty()) writeFile(plain, jpeg);
             const size_t end = 4 + (static_cast<uint8_t>(jpeg[4]) << 8 | static_cast<uint8_t>(jpeg[5]));
             return fixtures::writeSparseFile(hostile, jpeg.substr(0, end), eightGB, jpeg.substr(end), why);
         },
         eightGB},
        {"JPEG whose frame says 65500 x 732 over 640 x 640 data", "65500-by-732-over-640.jpg", 1, codec,
         [](const fs::path& hostile, const fs::path& plain, std::string&) {
             const std::string jpeg = encoded(hostile.parent_path() / "scratch.jpg", fixtures::photo(640, 640), true);
             writeFile(hostile, withFrameSize(jpeg, 65500, 732));
             if (!plain.empty()) writeFile(plain, encoded(hostile.parent_path() / "scratch.jpg", fixtures::opaquePicture(65500, 732, smooth), true));
             return true;
         }},
    };
    return table;
}

}  // namespace hostile
