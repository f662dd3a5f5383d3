// The EXIF orientation reader on hostile blocks. First byte 0: the rest is
// taken as the APP1 block itself and only has to give a value from 1 to 8.
// First byte 1: the rest describes a well-formed block (byte order, filler
// entries around the Orientation tag, the tag's 16-bit value), which must
// give exactly the value the description holds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/orientation.h"

namespace {

struct Block {
    bool bigEndian = false;
    std::vector<uint8_t> bytes;

    void put16(uint32_t v)
    {
        if (bigEndian) bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
        else bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void put32(uint32_t v)
    {
        if (bigEndian) bytes.insert(bytes.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // One 12-byte IFD entry whose value fits in its 4-byte field.
    void entry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t value[4])
    {
        put16(tag);
        put16(type);
        put32(count);
        bytes.insert(bytes.end(), value, value + 4);
    }
};

// IFD0 tags other than Orientation (274): ASCII (type 2) ones below it, SHORT (type 3) ones above it.
constexpr uint16_t asciiTags[] = {0x010E, 0x010F, 0x0110};
constexpr uint16_t shortTags[] = {0x011C, 0x0128, 0x0213};

int describedBlock(const uint8_t* d, size_t n)
{
    if (n < 4) return 0;
    Block block;
    block.bigEndian = d[0] & 1;
    const int before = d[1] & 3;         // 0..3 ASCII entries before the tag
    const int after = (d[1] >> 2) & 3;   // 0..3 SHORT entries after it
    const uint16_t value = static_cast<uint16_t>(d[2] | d[3] << 8);
    const uint8_t* filler = d + 4;
    const size_t fillerSize = n - 4;
    auto fill = [&](size_t i) -> uint8_t { return fillerSize ? filler[i % fillerSize] : 0; };

    block.bytes = {'E', 'x', 'i', 'f', 0, 0};
    if (block.bigEndian) block.bytes.insert(block.bytes.end(), {'M', 'M'});
    else block.bytes.insert(block.bytes.end(), {'I', 'I'});
    block.put16(42);
    block.put32(8);
    const int entries = before + 1 + after;
    block.put16(static_cast<uint32_t>(entries));
    for (int k = 0; k < before; ++k) {
        const uint8_t text[4] = {static_cast<uint8_t>('A' + fill(k) % 26), static_cast<uint8_t>('a' + fill(k + 7) % 26),
                                 'x', 0};
        block.entry(asciiTags[k], 2, 4, text);
    }
    uint8_t field[4] = {0, 0, fill(3), fill(5)};
    if (block.bigEndian) field[0] = uint8_t(value >> 8), field[1] = uint8_t(value);
    else field[0] = uint8_t(value), field[1] = uint8_t(value >> 8);
    block.entry(274, 3, 1, field);
    for (int k = 0; k < after; ++k) {
        uint8_t other[4] = {0, 0, 0, 0};
        if (block.bigEndian) other[1] = 1 + fill(k) % 2;
        else other[0] = 1 + fill(k) % 2;
        block.entry(shortTags[k], 3, 1, other);
    }
    block.put32(0);  // no IFD1
    const int got = qln::exifOrientation(block.bytes.data(), block.bytes.size());
    const int expected = value >= 2 && value <= 8 ? value : 1;
    if (got != expected) std::abort();
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] == 1) {
        describedBlock(data + 1, size - 1);
        return 0;
    }
    const int orientation = qln::exifOrientation(data + 1, size - 1);
    if (orientation < 1 || orientation > 8) std::abort();
    return 0;
}
