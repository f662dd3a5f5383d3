#include "core/photo_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qln {

namespace {

[[noreturn]] void damaged() { throw std::runtime_error("Windows imaging codec error"); }
[[noreturn]] void pixelLimit() { throw std::runtime_error("Image exceeds pixel limit"); }
[[noreturn]] void tooManySegments() { throw std::runtime_error("Too many chunks or markers"); }
[[noreturn]] void tooMuchMetadata() { throw std::runtime_error("Too much metadata"); }
[[noreturn]] void tooManyScans() { throw std::runtime_error("Too many scans"); }
[[noreturn]] void tooMuchJunk() { throw std::runtime_error("Too much junk data"); }

void checkSides(uint64_t width, uint64_t height, uint64_t maxSide = PhotoLimits::maxSide)
{
    if (width == 0 || height == 0 || width > maxSide || height > maxSide ||
        width * height > PhotoLimits::maxPixels)
        pixelLimit();
}

// The file in blocks; every read either delivers what was asked for or ends the
// check as a damaged file (cut short, or a read error).
struct Reader {
    static constexpr size_t capacity = 1 << 18;
    std::FILE* file;
    std::unique_ptr<uint8_t[]> buffer{new uint8_t[capacity]};
    size_t length = 0, position = 0;

    bool refill()
    {
        position = 0;
        length = std::fread(buffer.get(), 1, capacity, file);
        return length > 0;
    }
    size_t available() const { return length - position; }
    void need()
    {
        if (position == length && !refill()) damaged();
    }
    uint8_t byte()
    {
        need();
        return buffer[position++];
    }
    void read(uint8_t* out, size_t count)
    {
        while (count > 0) {
            need();
            const size_t take = std::min(count, available());
            std::memcpy(out, buffer.get() + position, take);
            position += take;
            out += take;
            count -= take;
        }
    }
    void skip(uint64_t count)
    {
        while (count > 0) {
            need();
            const size_t take = static_cast<size_t>(std::min<uint64_t>(count, available()));
            position += take;
            count -= take;
        }
    }
};

uint16_t bigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t bigEndian32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | p[2] << 8 | p[3]; }

// ---------------------------------------------------------------------------
// PNG: every chunk's length and type; the checksums of the critical chunks,
// which libpng refuses a file for; ancillary chunks passed over unread.

bool isAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void checkPng(Reader& in, PhotoStructure& found)
{
    in.skip(8);  // the signature, already recognised
    uint32_t pixelChunks = 0;
    uint64_t pixelBytes = 0;
    std::array<uint8_t, 1 << 16> block;
    bool headerSeen = false;
    for (;;) {
        uint8_t header[8];
        in.read(header, 8);
        const uint32_t length = bigEndian32(header);
        const uint8_t* type = header + 4;
        if (length > 0x7FFFFFFFu || !isAsciiLetter(type[0]) || !isAsciiLetter(type[1]) || !isAsciiLetter(type[2]) ||
            !isAsciiLetter(type[3]))
            damaged();
        // The header is the first critical chunk (libpng passes over ancillary
        // chunks ahead of it too) and comes once.
        const bool ihdr = std::memcmp(type, "IHDR", 4) == 0;
        if ((ihdr && (headerSeen || length != 13)) || (!headerSeen && !ihdr && type[0] < 'a')) damaged();
        headerSeen = headerSeen || ihdr;
        const bool pixelData = std::memcmp(type, "IDAT", 4) == 0;
        if (pixelData) {
            ++pixelChunks;
            pixelBytes += length;
            if (pixelChunks > PhotoLimits::freePixelChunks && pixelChunks > pixelBytes / 256) tooManySegments();
        } else if (++found.segments > PhotoLimits::maxSegments) {
            tooManySegments();
        }
        if (type[0] >= 'a') {  // ancillary: libpng passes over it, or drops it when damaged
            found.metadataBytes += uint64_t{length} + 12;
            if (found.metadataBytes > PhotoLimits::maxMetadataBytes) tooMuchMetadata();
            in.skip(uint64_t{length} + 4);
            continue;
        }
        uint32_t crc = pngCrc(0, type, 4);
        for (uint32_t left = length; left > 0;) {
            const uint32_t take = std::min<uint32_t>(left, block.size());
            in.read(block.data(), take);
            if (ihdr) {
                found.width = bigEndian32(block.data());
                found.height = bigEndian32(block.data() + 4);
                checkSides(found.width, found.height);
                found.bitDepth = block[8];
                const uint8_t colourType = block[9];
                found.components = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
            }
            crc = pngCrc(crc, block.data(), take);
            left -= take;
        }
        uint8_t stored[4];
        in.read(stored, 4);
        if (bigEndian32(stored) != crc) damaged();
        if (std::memcmp(type, "IEND", 4) == 0) return;
    }
}

// ---------------------------------------------------------------------------
// JPEG: the marker segments up to the end of the image, the frame, and each
// scan's entropy-coded bytes, which are only measured.

struct Component {
    uint8_t id = 0, h = 1, v = 1;
};

struct Frame {
    bool seen = false, huffman = true, lossless = false, progressive = false;
    uint32_t width = 0, height = 0;
    int hMax = 1, vMax = 1;
    Component components[4];
    int count = 0;
};

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// 8 x 8 blocks a scan of these components codes.
uint64_t scanBlocks(const Frame& frame, const Component* const* components, int count)
{
    if (count == 1) {
        const Component& c = *components[0];
        return ceilDiv(ceilDiv(uint64_t{frame.width} * c.h, frame.hMax), 8) *
               ceilDiv(ceilDiv(uint64_t{frame.height} * c.v, frame.vMax), 8);
    }
    const uint64_t units = ceilDiv(frame.width, 8ull * frame.hMax) * ceilDiv(frame.height, 8ull * frame.vMax);
    uint64_t perUnit = 0;
    for (int i = 0; i < count; ++i) perUnit += uint64_t{components[i]->h} * components[i]->v;
    return units * perUnit;
}

// The blocks a decoder holding the whole frame keeps: each component's blocks,
// rounded up to its sampling factors (libjpeg's whole-image coefficient arrays).
uint64_t frameBlocks(const Frame& frame)
{
    uint64_t blocks = 0;
    for (int i = 0; i < frame.count; ++i) {
        const Component& c = frame.components[i];
        const uint64_t wide = ceilDiv(ceilDiv(uint64_t{frame.width} * c.h, frame.hMax), 8);
        const uint64_t tall = ceilDiv(ceilDiv(uint64_t{frame.height} * c.v, frame.vMax), 8);
        blocks += ceilDiv(wide, c.h) * c.h * ceilDiv(tall, c.v) * c.v;
    }
    return blocks;
}

void readFrame(const uint8_t* data, size_t size, uint8_t marker, Frame& frame)
{
    if (frame.seen || size < 6) damaged();
    frame.seen = true;
    frame.huffman = marker < 0xC9;
    frame.lossless = (marker & 3) == 3;
    frame.height = bigEndian16(data + 1);
    frame.width = bigEndian16(data + 3);
    checkSides(frame.width, frame.height, PhotoLimits::maxJpegSide);
    frame.count = data[5];
    if (frame.count < 1 || frame.count > 4 || size != 6 + 3u * frame.count) damaged();
    for (int i = 0; i < frame.count; ++i) {
        Component& c = frame.components[i];
        c.id = data[6 + 3 * i];
        c.h = data[7 + 3 * i] >> 4;
        c.v = data[7 + 3 * i] & 15;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) damaged();
        frame.hMax = std::max<int>(frame.hMax, c.h);
        frame.vMax = std::max<int>(frame.vMax, c.v);
    }
    if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) frame.progressive = true;
}

// The fewest bits a scan's data can take: a sequential scan codes every block's
// DC difference and at least an end-of-block code, a first DC scan at least the
// difference, a DC refinement one bit; AC scans may cover many blocks with one
// code. Arithmetic and lossless coding are not bounded this way.
uint64_t fewestScanBits(const Frame& frame, uint64_t blocks, int spectralStart)
{
    if (!frame.huffman || frame.lossless || spectralStart != 0) return 0;
    return frame.progressive ? blocks : 2 * blocks;
}

struct ScanHeader {
    uint64_t blocks = 0;
    uint64_t fewestBits = 0;
};

ScanHeader readScanHeader(const uint8_t* data, size_t size, const Frame& frame)
{
    if (!frame.seen || size < 1) damaged();
    const int count = data[0];
    if (count < 1 || count > frame.count || size != 4 + 2u * count) damaged();
    const Component* components[4] = {};
    for (int i = 0; i < count; ++i) {
        const uint8_t id = data[1 + 2 * i];
        for (int j = 0; j < frame.count; ++j)
            if (frame.components[j].id == id) components[i] = &frame.components[j];
        if (components[i] == nullptr) damaged();
    }
    const int spectralStart = data[1 + 2 * count];
    ScanHeader scan;
    scan.blocks = scanBlocks(frame, components, count);
    scan.fewestBits = fewestScanBits(frame, scan.blocks, spectralStart);
    return scan;
}

// Counts the bytes of entropy-coded data up to the next marker other than a
// restart (stuffed zero bytes and restarts are part of the data) and returns
// that marker, whose 0xFF has been consumed.
uint8_t measureScan(Reader& in, uint64_t& bytes)
{
    for (;;) {
        in.need();
        const uint8_t* begin = in.buffer.get() + in.position;
        const void* ff = std::memchr(begin, 0xFF, in.available());
        if (ff == nullptr) {
            bytes += in.available();
            in.position = in.length;
            continue;
        }
        const size_t before = static_cast<size_t>(static_cast<const uint8_t*>(ff) - begin);
        bytes += before;
        in.position += before + 1;
        uint8_t code = in.byte();
        while (code == 0xFF) code = in.byte();  // fill bytes
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
            ++bytes;
            continue;
        }
        return code;
    }
}

void checkJpeg(Reader& in, PhotoStructure& found)
{
    in.skip(2);  // the start of the image
    Frame frame;
    bool markerPending = false;  // the marker code was taken at the end of a scan
    uint8_t marker = 0;
    std::array<uint8_t, 65535> segment;
    for (;;) {
        if (!markerPending) {
            // Bytes other than 0xFF before the marker are junk, which libjpeg skips.
            uint8_t b = in.byte();
            while (b != 0xFF) {
                if (++found.junkBytes > PhotoLimits::maxJunkBytes) tooMuchJunk();
                b = in.byte();
            }
            while (b == 0xFF) b = in.byte();
            if (b == 0x00) {
                found.junkBytes += 2;
                if (found.junkBytes > PhotoLimits::maxJunkBytes) tooMuchJunk();
                continue;
            }
            marker = b;
        }
        markerPending = false;
        if (marker == 0xD8) damaged();  // a second start of image
        if (marker == 0xD9) {
            if (found.scans == 0) damaged();
            break;
        }
        if (marker >= 0xD0 && marker <= 0xD7) continue;  // a restart outside a scan: passed over
        if (++found.segments > PhotoLimits::maxSegments) tooManySegments();
        if (marker == 0x01) continue;
        uint8_t lengthBytes[2];
        in.read(lengthBytes, 2);
        const size_t length = bigEndian16(lengthBytes);
        if (length < 2) damaged();
        const size_t size = length - 2;
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (metadata) {
            found.metadataBytes += length + 2;
            if (found.metadataBytes > PhotoLimits::maxMetadataBytes) tooMuchMetadata();
            // Only the first EXIF block ahead of the first scan is kept; libjpeg
            // passes over every other.
            if (marker != 0xE1 || !found.exif.empty() || found.scans > 0) {
                in.skip(size);
                continue;
            }
        } else if (!(marker >= 0xC0 && marker <= 0xFE) || marker == 0xC8 || (marker >= 0xF0 && marker <= 0xFD)) {
            damaged();  // a marker libjpeg does not know
        }
        in.read(segment.data(), size);
        if (marker == 0xE1) {
            if (size >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
                found.exif.assign(reinterpret_cast<const char*>(segment.data()), size);
        } else if (marker == 0xDA) {
            if (++found.scans > PhotoLimits::maxScans) tooManyScans();
            const ScanHeader scan = readScanHeader(segment.data(), size, frame);
            uint64_t bytes = 0;
            marker = measureScan(in, bytes);
            markerPending = true;
            if (bytes * 8 < scan.fewestBits) damaged();  // fewer bytes than the frame's blocks need
            // Past the most a block can take, what a scan holds is junk, which
            // the decoder would read to its end before it refused the file.
            if (bytes > scan.blocks * 512 + PhotoLimits::maxJunkBytes) tooMuchJunk();
        } else if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
                   (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF)) {
            readFrame(segment.data(), size, marker, frame);
            found.width = frame.width;
            found.height = frame.height;
            found.progressive = frame.progressive;
            found.components = static_cast<uint32_t>(frame.count);
            found.frameBlocks = frameBlocks(frame);
        }
    }
}

}  // namespace

uint32_t pngCrc(uint32_t crc, const uint8_t* data, size_t size)
{
    // Slicing by eight: eight tables, eight bytes a step.
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
        return t;
    }();
    uint32_t c = ~crc;
    while (size >= 8) {
        const uint32_t low = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                                  uint32_t{data[3]} << 24);
        c = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
            tables[4][low >> 24] ^ tables[3][data[4]] ^ tables[2][data[5]] ^ tables[1][data[6]] ^ tables[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) c = tables[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return ~c;
}

PhotoStructure checkPhotoStructure(std::FILE* file)
{
    Reader in{file};
    PhotoStructure found;
    in.refill();
    const uint8_t* head = in.buffer.get();
    if (in.length >= 3 && std::memcmp(head, "\xFF\xD8\xFF", 3) == 0) {
        found.kind = PhotoKind::jpeg;
        checkJpeg(in, found);
    } else if (in.length >= 8 && std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0) {
        found.kind = PhotoKind::png;
        checkPng(in, found);
    }
    if (std::ferror(file)) damaged();
    return found;
}

}  // namespace qln
