// Picture files made by the tests themselves: JPEG and PNG encoded with libjpeg and
// libpng directly (any colour type, depth, EXIF block), hand-made headers, and a
// temporary folder.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/types.h"
#include "support/solid_image.h"
#include "support/temp_dir.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    writeFile(path, Bytes(text.begin(), text.end()));
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putBig32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegRecipe {
    int width = 0;
    int height = 0;
    int components = 3;               // 1 grey, 3 RGB, 4 CMYK
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // colour space inside the file; unknown: libjpeg's choice
    bool adobeMarker = true;          // CMYK only: write the Adobe APP14 block
    Bytes samples;                    // width * height * components, rows top to bottom
    int quality = 100;
    bool fullChroma = true;  // 4:4:4 instead of libjpeg's 4:2:0
    bool progressive = false;
    Bytes app1;  // payload of one APP1 block ("Exif\0\0..."), empty for none
};

inline Bytes encodeJpeg(const JpegRecipe& recipe)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (recipe.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, recipe.stored);
    if (recipe.components == 4) cinfo.write_Adobe_marker = recipe.adobeMarker;
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    if (recipe.fullChroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (!recipe.app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, recipe.app1.data(), static_cast<unsigned>(recipe.app1.size()));
    const size_t stride = static_cast<size_t>(recipe.width) * recipe.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(recipe.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// An APP1 EXIF payload whose IFD0 holds only the Orientation tag (274).
// type 3 = SHORT, 4 = LONG; bigEndian picks "MM" instead of "II".
inline Bytes exifOrientationBlock(uint32_t orientation, uint16_t type = 3, bool bigEndian = false)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](uint16_t v) {
        if (bigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto put32 = [&](uint32_t v) {
        if (bigEndian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    b.insert(b.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
    put16(42);
    put32(8);  // IFD0 right after the header
    put16(1);  // one entry
    put16(274);
    put16(type);
    put32(1);
    if (type == 3) {
        put16(static_cast<uint16_t>(orientation));
        put16(0);
    } else {
        put32(orientation);
    }
    put32(0);  // no next IFD
    return b;
}

// Offset of the first SOFn marker's height field in a JPEG (FF C0..C2, then length, precision).
inline size_t jpegSofHeightOffset(const Bytes& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) return i + 5;
    throw std::runtime_error("no SOF marker");
}

// Offset of the first byte of entropy-coded data (after the SOS header).
inline size_t jpegScanOffset(const Bytes& jpeg)
{
    for (size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
    throw std::runtime_error("no SOS marker");
}

// ---------------------------------------------------------------------------
// PNG

struct PngRecipe {
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
    // Logical sample values at the file's bit depth: width * height * channels
    // (palette images: one index per pixel).
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image
    std::vector<uint16_t> transparent;  // tRNS of grey (1 value) or RGB (3 values)
    int compressionLevel = 6;
};

inline int pngChannels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette index
    }
}

// Packs logical samples into PNG rows: big-endian 16-bit, sub-byte samples MSB first.
inline std::vector<Bytes> packPngRows(const PngRecipe& recipe)
{
    const int channels = pngChannels(recipe.colourType);
    const size_t perRow = static_cast<size_t>(recipe.width) * channels;
    std::vector<Bytes> rows;
    for (int y = 0; y < recipe.height; ++y) {
        Bytes row((perRow * recipe.bitDepth + 7) / 8, 0);
        for (size_t i = 0; i < perRow; ++i) {
            const uint16_t v = recipe.samples[y * perRow + i];
            if (recipe.bitDepth == 16) {
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            } else if (recipe.bitDepth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                const size_t bit = i * recipe.bitDepth;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - recipe.bitDepth - bit % 8));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

inline void pngAppend(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
inline void pngNoFlush(png_structp) {}

inline Bytes encodePng(const PngRecipe& recipe)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngAppend, pngNoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width), static_cast<png_uint_32>(recipe.height),
                 recipe.bitDepth, recipe.colourType, recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, recipe.compressionLevel);
    if (!recipe.palette.empty())
        png_set_PLTE(png, info, recipe.palette.data(), static_cast<int>(recipe.palette.size()));
    if (!recipe.paletteAlpha.empty())
        png_set_tRNS(png, info, recipe.paletteAlpha.data(), static_cast<int>(recipe.paletteAlpha.size()), nullptr);
    if (!recipe.transparent.empty()) {
        png_color_16 colour{};
        if (recipe.transparent.size() == 1) colour.gray = recipe.transparent[0];
        else colour.red = recipe.transparent[0], colour.green = recipe.transparent[1], colour.blue = recipe.transparent[2];
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    std::vector<Bytes> rows = packPngRows(recipe);
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) pointers.push_back(row.data());
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One PNG chunk with its length and CRC.
inline void appendChunk(Bytes& out, const char* type, const Bytes& data)
{
    putBig32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG that is only a signature and an IHDR chunk claiming width x height (RGBA 8).
inline Bytes pngHeaderOnly(uint32_t width, uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    putBig32(ihdr, width);
    putBig32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    appendChunk(out, "IHDR", ihdr);
    return out;
}

// Offset of the first chunk of the given type (its length field).
inline size_t pngChunkOffset(const Bytes& png, const char* type)
{
    size_t i = 8;
    while (i + 8 <= png.size()) {
        const uint32_t length = uint32_t{png[i]} << 24 | uint32_t{png[i + 1]} << 16 | png[i + 2] << 8 | png[i + 3];
        if (std::memcmp(png.data() + i + 4, type, 4) == 0) return i;
        i += 12 + length;
    }
    throw std::runtime_error("no such chunk");
}

// ---------------------------------------------------------------------------
// Pictures

// Smooth colour ramps, as lossy coding reproduces them closely.
inline qln::Image gradientImage(int width, int height)
{
    qln::Image image{width, height, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(40 + 160 * x / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(60 + 120 * y / std::max(1, height - 1));
            p[2] = static_cast<uint8_t>(200 - 100 * (x + y) / std::max(1, width + height - 2));
            p[3] = 255;
        }
    return image;
}

inline const uint8_t* pixelAt(const qln::Image& image, int x, int y)
{
    return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
}

}  // namespace fixtures
