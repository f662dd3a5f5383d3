// PNG files built byte by byte for the tests and benchmarks of what a photo
// file may cost: a chunk that claims gigabytes in a file of a few hundred
// bytes, text chunks that inflate to megabytes each, and pixel data that goes
// on inflating past the last row. Everything is made in memory from a plain
// picture, so no such file is ever kept in the repository.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hostile {

inline std::string bigEndian32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

inline std::string pngChunk(const std::string& kind, const std::string& data)
{
    const std::string body = kind + data;
    const auto crc = static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return bigEndian32(static_cast<uint32_t>(data.size())) + body + bigEndian32(crc);
}

inline std::string pngSignature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

// IHDR of an 8-bit RGB picture, optionally Adam7-interlaced.
inline std::string rgbHeader(uint32_t width, uint32_t height, bool interlaced = false)
{
    return pngChunk("IHDR", bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\x00\x00", 4) +
                                std::string(1, interlaced ? '\x01' : '\x00'));
}

// The pixel data of a smooth RGB picture as a PNG stores it: rows behind
// filter byte 0, for Adam7 the rows of each of the seven passes in turn.
inline std::string smoothRows(uint32_t width, uint32_t height, bool interlaced = false)
{
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    static constexpr Pass whole[] = {{0, 0, 1, 1}};
    static constexpr Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string rows;
    rows.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (const Pass& pass : interlaced ? std::basic_string_view<Pass>(adam7, 7) : std::basic_string_view<Pass>(whole, 1)) {
        if (pass.x0 >= width) continue;  // a pass without columns stores nothing
        for (uint32_t y = pass.y0; y < height; y += pass.dy) {
            rows += '\0';
            for (uint32_t x = pass.x0; x < width; x += pass.dx) {
                rows += static_cast<char>(x / 40 + y % 7);
                rows += static_cast<char>(y / 30 + x % 5);
                rows += static_cast<char>((x + y) / 60);
            }
        }
    }
    return rows;
}

// Feeds input through a deflate stream with the given flush mode and returns what came out.
inline std::string deflateStep(z_stream& stream, const std::string& input, int flush)
{
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    char buffer[1 << 16];
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        if (::deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || stream.avail_in > 0);
    return out;
}

// The zlib stream of data.
inline std::string zlibOf(const std::string& data, int level = 6)
{
    z_stream stream{};
    if (::deflateInit(&stream, level) != Z_OK) throw std::runtime_error("deflateInit failed");
    const std::string out = deflateStep(stream, data, Z_FINISH);
    ::deflateEnd(&stream);
    return out;
}

// One zlib stream holding data and then extraZeros zero bytes, without ever
// holding the zeros: after a full flush the compressor refers to nothing
// before it, so the compressed form of one block of zeros can be repeated, and
// the stream ends with an empty final block and the checksum of everything.
inline std::string zlibWithTrailingZeros(const std::string& data, uint64_t extraZeros, int level = 6)
{
    constexpr uint64_t block = 1 << 20;
    z_stream stream{};
    if (::deflateInit(&stream, level) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string out = deflateStep(stream, data, Z_FULL_FLUSH);
    const std::string zeros(block, '\0');
    const std::string zerosBlock = deflateStep(stream, zeros, Z_FULL_FLUSH);
    ::deflateEnd(&stream);

    uLong checksum = ::adler32(1L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const uLong zerosChecksum = ::adler32(1L, reinterpret_cast<const Bytef*>(zeros.data()), block);
    for (uint64_t done = 0; done + block <= extraZeros; done += block) {
        out += zerosBlock;
        checksum = ::adler32_combine(checksum, zerosChecksum, static_cast<z_off_t>(block));
    }
    out += std::string("\x03\x00", 2);  // an empty final block with fixed codes
    return out + bigEndian32(static_cast<uint32_t>(checksum));
}

// A picture stored plainly: signature, header, one IDAT chunk, end.
inline std::string plainPng(uint32_t width, uint32_t height, int level = 6, bool interlaced = false)
{
    return pngSignature() + rgbHeader(width, height, interlaced) +
           pngChunk("IDAT", zlibOf(smoothRows(width, height, interlaced), level)) + pngChunk("IEND", "");
}

// A 64 x 64 header, then a chunk of the given kind whose length field claims
// 0x7FFFFFFF bytes, then 100 bytes: 141 bytes in all.
inline std::string pngClaimingHugeChunk(const std::string& kind)
{
    return pngSignature() + rgbHeader(64, 64) + bigEndian32(0x7FFFFFFF) + kind + std::string(100, 'x');
}

// The plain picture with count zTXt chunks before its pixel data, each
// inflating to inflatedBytes of text.
inline std::string pngWithTextBombs(uint32_t width, uint32_t height, int count, size_t inflatedBytes, int level = 6)
{
    const std::string text = pngChunk("zTXt", std::string("Comment\0\0", 9) + zlibOf(std::string(inflatedBytes, 'a'), 9));
    std::string file = pngSignature() + rgbHeader(width, height);
    file.reserve(file.size() + text.size() * static_cast<size_t>(count) + 1024);
    for (int i = 0; i < count; ++i) file += text;
    return file + pngChunk("IDAT", zlibOf(smoothRows(width, height), level)) + pngChunk("IEND", "");
}

// The plain picture whose pixel data goes on inflating for extraZeros bytes
// past the last row. With complete false the file ends right after that
// pixel data, without the chunk's checksum and without the end chunk.
inline std::string pngWithOverlongPixelData(uint32_t width, uint32_t height, uint64_t extraZeros, bool complete = true,
                                            int level = 6, bool interlaced = false)
{
    const std::string idat =
        pngChunk("IDAT", zlibWithTrailingZeros(smoothRows(width, height, interlaced), extraZeros, level));
    const std::string head = pngSignature() + rgbHeader(width, height, interlaced);
    if (!complete) return head + idat.substr(0, idat.size() - 4);
    return head + idat + pngChunk("IEND", "");
}

}  // namespace hostile
