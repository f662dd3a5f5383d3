// Any bytes handed to the photo decoder either decode into a consistent image
// within the pixel limit or raise one of its errors (or run out of memory);
// nothing else may happen. A JPEG never comes back with transparency,
// and a JPEG turned by its EXIF orientation is exactly the stored picture
// (the same file with its EXIF block disabled) moved pixel for pixel as the
// orientation says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/orientation.h"
#include "fuzz_file.h"

namespace {

// Offsets of the "Exif\0\0" payloads of every EXIF APP1 segment, found by
// walking the segments from the start marker to the scan; empty when there is
// none or the walk meets anything but plain segments (then the oracle is not
// sure to see the same blocks as the decoder and stays out).
std::vector<size_t> exifPayloads(const uint8_t* d, size_t n)
{
    std::vector<size_t> found;
    size_t at = 2;
    for (;;) {
        if (at + 4 > n || d[at] != 0xFF) return {};
        const uint8_t marker = d[at + 1];
        if (marker == 0xDA) return found;
        if (marker == 0xD9 || marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            return {};
        const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > n) return {};
        if (marker == 0xE1 && length >= 8 && std::memcmp(d + at + 4, "Exif\0\0", 6) == 0) found.push_back(at + 4);
        at += 2 + length;
    }
}

// The oriented picture of stored, as the orientation table gives it.
qln::Image oriented(const qln::Image& stored, int orientation)
{
    const int64_t w = stored.width, h = stored.height;
    const bool swaps = orientation >= 5;
    qln::Image out;
    out.width = static_cast<int32_t>(swaps ? h : w);
    out.height = static_cast<int32_t>(swaps ? w : h);
    out.pixels.resize(stored.pixels.size());
    for (int64_t y = 0; y < out.height; ++y)
        for (int64_t x = 0; x < out.width; ++x) {
            int64_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            default: break;
            }
            std::memcpy(&out.pixels[static_cast<size_t>(y * out.width + x) * 4],
                        &stored.pixels[static_cast<size_t>(sy * w + sx) * 4], 4);
        }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzFile file("photo", data, size);
    const bool jpeg = size >= 3 && std::memcmp(data, "\xFF\xD8\xFF", 3) == 0;
    qln::Image image;
    try {
        image = qln::readImage(file.path);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        if (text != "Windows imaging codec error" && text != "Only JPG/PNG are supported" &&
            text != "Image exceeds pixel limit" && text != "Too many chunks or markers" &&
            text != "Too much metadata" && text != "Too many scans" && text != "Too much junk data")
            std::abort();
        return 0;
    }
    const size_t expected = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) std::abort();
    if (static_cast<int64_t>(image.width) * image.height > 48'000'000) std::abort();
    if (!jpeg) return 0;
    for (size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 255) std::abort();

    const std::vector<size_t> payloads = exifPayloads(data, size);
    if (payloads.empty()) return 0;
    const size_t payload = payloads.front();
    const size_t segmentEnd = payload - 2 + (static_cast<size_t>(data[payload - 2]) << 8 | data[payload - 1]);
    const int orientation = qln::exifOrientation(data + payload, segmentEnd - payload);
    if (orientation == 1) return 0;
    std::string plain(reinterpret_cast<const char*>(data), size);
    for (const size_t at : payloads) plain[at] = 'e';  // no longer EXIF blocks: the picture as stored
    const FuzzFile storedFile("stored", reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    qln::Image stored;
    try {
        stored = qln::readImage(storedFile.path);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (...) {
        std::abort();  // only the orientation differs: the stored picture must decode too
    }
    const qln::Image turned = oriented(stored, orientation);
    if (turned.width != image.width || turned.height != image.height || turned.pixels != image.pixels) std::abort();
    return 0;
}
