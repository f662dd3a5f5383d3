// Hostile photo files made by the tests: size claims in tiny headers, files
// cut short or damaged, and files whose name does not match their content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "support/hostile_png.h"

namespace hostile {

namespace fs = std::filesystem;

// A well-formed PNG header claiming width x height RGB pixels, with a few
// bytes of pixel data: a file of about 60 bytes.
inline std::string pngHeaderClaiming(uint32_t width, uint32_t height)
{
    const std::string header = bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return pngSignature() + pngChunk("IHDR", header) +
           pngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + pngChunk("IEND", "");
}

// An APP1 EXIF block with the given orientation, inserted after the start marker.
inline std::string withOrientation(const std::string& jpeg, uint16_t orientation)
{
    const std::string exif = std::string("\xFF\xE1\x00\x22", 4) + std::string("Exif\0\0", 6) +
                             std::string("II\x2A\x00\x08\x00\x00\x00", 8) + std::string("\x01\x00", 2) +
                             std::string("\x12\x01\x03\x00\x01\x00\x00\x00", 8) +
                             std::string(1, static_cast<char>(orientation)) + std::string(3, '\0') +
                             std::string(4, '\0');
    return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

// The complete header of a small real JPEG (tables, frame, scan header) with
// its frame size replaced by width x height and the scan data cut after a few
// bytes: a file of a few hundred bytes that a decoder reads up to the scan.
inline std::string jpegHeaderClaiming(uint16_t width, uint16_t height, const fs::path& scratch, uint16_t orientation = 1)
{
    fs::remove(scratch);
    qln::writeImage(scratch, fixtures::photo(16, 16), true, 75);
    std::string jpeg = fixtures::readBytes(scratch);
    fs::remove(scratch);
    const size_t frame = jpeg.find("\xFF\xC0", 2);
    const size_t scan = jpeg.find("\xFF\xDA", 2);
    if (frame == std::string::npos || scan == std::string::npos) return {};
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width);
    const size_t scanLength = (static_cast<unsigned char>(jpeg[scan + 2]) << 8) | static_cast<unsigned char>(jpeg[scan + 3]);
    jpeg.resize(scan + 2 + scanLength + 8);
    return orientation == 1 ? jpeg : withOrientation(jpeg, orientation);
}

// A smooth picture that JPEG compresses well, so that a large one stays small on disk.
inline qln::Image gradient(int width, int height)
{
    return fixtures::opaquePicture(width, height, [](int x, int y, uint8_t rgb[3]) {
        rgb[0] = static_cast<uint8_t>((x + y) / 60);
        rgb[1] = static_cast<uint8_t>(y / 30);
        rgb[2] = static_cast<uint8_t>(x / 40);
    });
}

struct DamagedFile {
    std::string name;
    std::string decoderOutcome;  // "W x H" or the decoder's error text
    bool opens = false;
};

// Writes the damaged and mislabelled files into folder and lists them.
inline std::vector<DamagedFile> damagedFiles(const fs::path& folder)
{
    const std::string codec = "Windows imaging codec error";
    const std::string unsupported = "Only JPG/PNG are supported";

    qln::writeImage(folder / "source.jpg", fixtures::photo(64, 48), true, 90);
    const std::string jpeg = fixtures::readBytes(folder / "source.jpg");
    qln::writeImage(folder / "source.png", fixtures::photo(40, 30), false, 95);
    const std::string png = fixtures::readBytes(folder / "source.png");
    fs::remove(folder / "source.jpg");
    fs::remove(folder / "source.png");

    std::string damagedPixels = png;
    const size_t data = damagedPixels.find("IDAT") + 4 + 10;
    damagedPixels[data] = static_cast<char>(damagedPixels[data] ^ 0x5A);

    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\x00\x00\x00", 4) + std::string(40, '\0');

    const std::vector<std::pair<DamagedFile, std::string>> files = {
        {{"png-named.jpg", "40 x 30", true}, png},
        {{"gif-named.png", unsupported}, std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13)},
        {{"bmp-named.jpg", unsupported}, bmp},
        {{"text-named.jpg", codec}, "a note, not a photo\n"},
        {{"empty.png", codec}, ""},
        {{"signature-only.jpg", codec}, "\xFF\xD8\xFF"},
        {{"cut-in-half.jpg", codec}, jpeg.substr(0, jpeg.size() / 2)},
        {{"cut-after-header.jpg", codec}, jpegHeaderClaiming(64, 48, folder / "scratch.jpg")},
        {{"cut-before-end.png", codec}, png.substr(0, png.size() - 20)},
        {{"damaged-pixels.png", codec}, damagedPixels},
        {{"claims-gigapixels.png", "Image exceeds pixel limit"}, pngHeaderClaiming(100000, 100000)},
        {{"claims-gigapixels.jpg", "Image exceeds pixel limit"}, jpegHeaderClaiming(65000, 65000, folder / "scratch.jpg")},
    };
    std::vector<DamagedFile> listed;
    for (const auto& [file, bytes] : files) {
        fixtures::writeBytes(folder / file.name, bytes);
        listed.push_back(file);
    }
    fs::create_directories(folder / "folder.jpg");
    listed.push_back({"folder.jpg", codec});
    return listed;
}

}  // namespace hostile
