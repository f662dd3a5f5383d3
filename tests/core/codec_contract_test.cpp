// The contract of readImage and writeImage that both platforms' codecs meet (libjpeg-turbo,
// libpng and libexif on Linux; Windows Imaging Component on Windows, run here under
// Wine). Every picture is made by writeImage itself or by hand, byte by byte, so the
// same tests build on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/codec_probe.h"
#include "core/image_io.h"
#include "support/solid_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Every byte different, alpha included, so that a channel swap or a premultiplication shows.
qln::Image pattern(int width, int height)
{
    qln::Image image = fixtures::makeImage(width, height, 0, 0, 0, 0);
    uint32_t state = 12345;
    for (auto& byte : image.pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return image;
}

// Four flat quadrants (top left red, top right green, bottom left blue, bottom right
// white) of 16 x 8 pixels each: large enough that JPEG keeps their centres' colours.
qln::Image quadrants()
{
    qln::Image image = fixtures::makeImage(32, 16, 0, 0, 0, 255);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * 32 + x) * 4;
            const bool right = x >= 16, bottom = y >= 8;
            const uint8_t bgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
            const uint8_t* colour = bgr[(bottom ? 2 : 0) + (right ? 1 : 0)];
            p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
        }
    return image;
}

enum class Colour { red, green, blue, white, other };

Colour colourAt(const qln::Image& image, int x, int y)
{
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    const auto high = [](uint8_t v) { return v > 200; };
    const auto low = [](uint8_t v) { return v < 60; };
    if (low(p[0]) && low(p[1]) && high(p[2])) return Colour::red;
    if (low(p[0]) && high(p[1]) && low(p[2])) return Colour::green;
    if (high(p[0]) && low(p[1]) && low(p[2])) return Colour::blue;
    if (high(p[0]) && high(p[1]) && high(p[2])) return Colour::white;
    return Colour::other;
}

// An APP1 EXIF block (little-endian TIFF) with one IFD0 entry: Orientation, of the given type.
Bytes exifApp1(uint16_t orientation, uint16_t type)
{
    Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](uint16_t v) {
        segment.push_back(static_cast<uint8_t>(v));
        segment.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(1);       // one entry in IFD0
    put16(0x0112);  // Orientation
    put16(type);
    put16(1), put16(0);            // one value
    put16(orientation), put16(0);  // the value, padded to four bytes
    put16(0), put16(0);            // no next IFD
    const size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    return segment;
}

// The JPEG with an EXIF block placed right after its start-of-image marker.
Bytes withExif(Bytes jpeg, const Bytes& app1)
{
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A PNG signature and header chunk of the given size, with a correct checksum and no
// pixel data: enough for any decoder to learn the size.
Bytes pngHeader(uint32_t width, uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putBig32(png, 13);
    const size_t start = png.size();
    for (char c : std::string("IHDR")) png.push_back(static_cast<uint8_t>(c));
    putBig32(png, width);
    putBig32(png, height);
    for (uint8_t b : {8, 6, 0, 0, 0}) png.push_back(b);  // 8-bit RGBA, not interlaced
    putBig32(png, crc32(png.data() + start, png.size() - start));
    return png;
}

// The classic 1 x 1 GIF.
const Bytes gif = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,    0,    0xFF, 0xFF,
                   0xFF, 0,    0,    0,    '!',  0xF9, 4,    1,    0,    0,    0,    0,    ',',  0,    0,
                   0,    0,    1,    0,    1,    0,    0,    2,    2,    'D',  1,    0,    ';'};

// ---------------------------------------------------------------------------

TEST(CodecContract, PngKeepsEveryByteAlphaIncluded)
{
    fixtures::TempDir dir;
    const qln::Image source = pattern(37, 11);
    qln::writeImage(dir / "p.png", source, false, 95);
    const qln::Image back = qln::readImage(dir / "p.png");
    ASSERT_EQ(back.width, 37);
    ASSERT_EQ(back.height, 11);
    EXPECT_TRUE(back.pixels == source.pixels);  // straight alpha: colour under alpha 0 and 128 kept
}

TEST(CodecContract, JpegDropsAlphaWithoutBlendingAndReadsOpaque)
{
    fixtures::TempDir dir;
    // Alpha 0 everywhere: a blending encoder would store black.
    qln::writeImage(dir / "j.jpg", fixtures::makeImage(24, 16, 40, 120, 200, 0), true, 95);
    const qln::Image back = qln::readImage(dir / "j.jpg");
    ASSERT_EQ(back.width, 24);
    ASSERT_EQ(back.height, 16);
    for (size_t i = 0; i < back.pixels.size(); i += 4) {
        ASSERT_NEAR(back.pixels[i], 40, 4) << i;
        ASSERT_NEAR(back.pixels[i + 1], 120, 4) << i;
        ASSERT_NEAR(back.pixels[i + 2], 200, 4) << i;
        ASSERT_EQ(back.pixels[i + 3], 255) << i;
    }
}

TEST(CodecContract, TypeComesFromTheContent)
{
    fixtures::TempDir dir;
    const qln::Image source = pattern(5, 4);
    qln::writeImage(dir / "real.png", source, false, 95);
    fs::copy_file(dir / "real.png", dir / "png named.jpg");
    const qln::Image back = qln::readImage(dir / "png named.jpg");
    EXPECT_TRUE(back.pixels == source.pixels);
    const qln::Image solid = fixtures::makeImage(8, 6, 200, 100, 50, 255);
    qln::writeImage(dir / "real.jpg", solid, true, 95);
    for (const char* name : {"jpeg named.png", "jpeg without extension"}) {
        SCOPED_TRACE(name);
        fs::copy_file(dir / "real.jpg", dir / name);
        const qln::Image jpeg = qln::readImage(dir / name);
        EXPECT_EQ(jpeg.width, 8);
        EXPECT_EQ(jpeg.height, 6);
        ASSERT_EQ(jpeg.pixels.size(), solid.pixels.size());
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(jpeg.pixels[k], solid.pixels[k], 4) << k;
    }

    writeBytes(dir / "gif named.png", gif);
    writeBytes(dir / "text named.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(dir / "empty.jpg", Bytes{});
    struct Case {
        const char* name;
        fs::path path;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"GIF named .png", dir / "gif named.png", "Only JPG/PNG are supported"},
        {"text named .jpg", dir / "text named.jpg", "Windows imaging codec error"},
        {"empty file", dir / "empty.jpg", "Windows imaging codec error"},
        {"missing file", dir / "none.jpg", "Windows imaging codec error"},
        {"a folder", dir.path(), "Windows imaging codec error"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf([&] { qln::readImage(c.path); }), c.error) << c.name;
}

TEST(CodecContract, PixelLimit)
{
    fixtures::TempDir dir;
    // 6000 x 8000 is exactly the limit and opens; one column or row more is refused.
    // Whole pictures, since some decoders (Wine's) read all of a PNG when they open it.
    qln::writeImage(dir / "limit.png", fixtures::makeImage(6000, 8000, 1, 2, 3, 4), false, 90);
    const qln::Image limit = qln::readImage(dir / "limit.png");
    EXPECT_EQ(limit.width, 6000);
    EXPECT_EQ(limit.height, 8000);
    EXPECT_EQ(limit.pixels[limit.pixels.size() - 1], 4);
    for (const auto& [width, height] : {std::pair{6001, 8000}, std::pair{8000, 6001}}) {
        const fs::path path = dir / ("over-" + std::to_string(width) + ".png");
        qln::writeImage(path, fixtures::makeImage(width, height, 0, 0, 0, 255), false, 90);
        EXPECT_EQ(errorOf([&] { qln::readImage(path); }), "Image exceeds pixel limit") << width << " x " << height;
    }
    // Headers alone: a decoder that knows the size by then refuses it as too large;
    // one that reads on finds no pixel data. Either way nothing is allocated for it.
    for (const auto& [width, height] : {std::pair{100000u, 100000u}, std::pair{0u, 10u}, std::pair{10u, 0u}}) {
        const fs::path path = dir / ("header-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        writeBytes(path, pngHeader(width, height));
        const std::string error = errorOf([&] { qln::readImage(path); });
        EXPECT_TRUE(error == "Image exceeds pixel limit" || error == "Windows imaging codec error") << error;
    }
}

TEST(CodecContract, ExifOrientationTurnsTheJpegWhereThePlatformReadsIt)
{
    fixtures::TempDir dir;
    qln::writeImage(dir / "plain.jpg", quadrants(), true, 95);
    const Bytes plain = readBytes(dir / "plain.jpg");

    // Expected colours at the centres of the four quadrants of the result, read
    // top left, top right, bottom left, bottom right.
    using C = Colour;
    struct Case {
        const char* name;
        uint16_t orientation, type;
        bool turns;
        int width, height;
        std::vector<Colour> corners;
    };
    const std::vector<Case> cases = {
        {"1 as stored", 1, 3, false, 32, 16, {C::red, C::green, C::blue, C::white}},
        {"2 mirrored", 2, 3, true, 32, 16, {C::green, C::red, C::white, C::blue}},
        {"3 turned 180", 3, 3, true, 32, 16, {C::white, C::blue, C::green, C::red}},
        {"4 upside down", 4, 3, true, 32, 16, {C::blue, C::white, C::red, C::green}},
        {"5 transposed", 5, 3, true, 16, 32, {C::red, C::blue, C::green, C::white}},
        {"6 turned clockwise", 6, 3, true, 16, 32, {C::blue, C::red, C::white, C::green}},
        {"7 transposed across", 7, 3, true, 16, 32, {C::white, C::green, C::blue, C::red}},
        {"8 turned counter-clockwise", 8, 3, true, 16, 32, {C::green, C::white, C::red, C::blue}},
        {"0 out of range", 0, 3, false, 32, 16, {C::red, C::green, C::blue, C::white}},
        {"9 out of range", 9, 3, false, 32, 16, {C::red, C::green, C::blue, C::white}},
        {"6 stored as LONG", 6, 4, false, 32, 16, {C::red, C::green, C::blue, C::white}},
    };
    const bool platformReadsExif = fixtures::platformReadsJpegOrientation(dir.path(), withExif(plain, exifApp1(6, 3)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".jpg");
        writeBytes(path, withExif(plain, exifApp1(c.orientation, c.type)));
        const qln::Image image = qln::readImage(path);
        // Without the platform's EXIF reader the orientation counts as 1: the picture as stored.
        const bool turned = c.turns && platformReadsExif;
        const int width = turned ? c.width : 32, height = turned ? c.height : 16;
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        const std::vector<Colour> expected =
            turned ? c.corners : std::vector<Colour>{C::red, C::green, C::blue, C::white};
        const std::vector<Colour> got = {colourAt(image, width / 4, height / 4), colourAt(image, width * 3 / 4, height / 4),
                                         colourAt(image, width / 4, height * 3 / 4),
                                         colourAt(image, width * 3 / 4, height * 3 / 4)};
        EXPECT_EQ(got, expected);
    }
}

TEST(CodecContract, JpegQualityChangesTheFile)
{
    fixtures::TempDir dir;
    const qln::Image source = pattern(64, 64);
    qln::writeImage(dir / "q70.jpg", source, true, 70);
    qln::writeImage(dir / "q100.jpg", source, true, 100);
    const auto low = fs::file_size(dir / "q70.jpg"), high = fs::file_size(dir / "q100.jpg");
    if (fixtures::platformHonoursJpegQuality())
        EXPECT_GT(high, low + low / 4) << "quality 100 keeps far more of a noisy picture than 70";
    else
        EXPECT_EQ(high, low) << "an encoder that ignores the quality option writes its one default";
    // Whatever the quality, the file is a complete picture.
    EXPECT_EQ(qln::readImage(dir / "q70.jpg").width, 64);
    EXPECT_EQ(qln::readImage(dir / "q100.jpg").width, 64);
}

TEST(CodecContract, WritingNeverReplacesAndLeavesNoPartialFile)
{
    fixtures::TempDir dir;
    const qln::Image image = pattern(8, 8);
    const Bytes keep = {'k', 'e', 'e', 'p'};
    writeBytes(dir / "taken.png", keep);
    writeBytes(dir / "stale.png.partial", keep);
    fs::create_directory(dir / "folder.png");
    struct Case {
        const char* name;
        fs::path target;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"target exists", dir / "taken.png", "Output already exists"},
        {"a folder of that name", dir / "folder.png", "Output already exists"},
        {"stale partial file", dir / "stale.png", "Output already exists"},
        {"folder missing", dir / "none" / "x.png", "Windows imaging codec error"},
    };
    for (const Case& c : cases) {
        for (const bool jpeg : {false, true}) {
            EXPECT_EQ(errorOf([&] { qln::writeImage(c.target, image, jpeg, 90); }), c.error) << c.name;
        }
    }
    EXPECT_EQ(readBytes(dir / "taken.png"), keep);
    EXPECT_EQ(readBytes(dir / "stale.png.partial"), keep);
    EXPECT_FALSE(fs::exists(dir / "stale.png"));
    EXPECT_FALSE(fs::exists(dir / "taken.png.partial"));
    EXPECT_FALSE(fs::exists(dir / "none"));

    // An empty picture is refused before anything is created.
    EXPECT_EQ(errorOf([&] { qln::writeImage(dir / "empty.png", qln::Image{}, false, 90); }),
              "Windows imaging codec error");

    qln::writeImage(dir / "fine.png", image, false, 90);
    qln::writeImage(dir / "fine.jpg", image, true, 90);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fine.jpg", "fine.png", "folder.png", "stale.png.partial", "taken.png"}));
}

TEST(CodecContract, CyrillicFoldersAndNames)
{
    fixtures::TempDir dir;
    const fs::path folder = dir.path() / fs::path(u8"Пациенты") / fs::path(u8"Иванов");
    fs::create_directories(folder);
    const fs::path photo = folder / fs::path(u8"снимок 1.jpg");
    const fs::path picture = folder / fs::path(u8"зуб 11.png");
    const qln::Image source = pattern(9, 7);
    qln::writeImage(picture, source, false, 95);
    qln::writeImage(photo, quadrants(), true, 95);
    EXPECT_TRUE(qln::readImage(picture).pixels == source.pixels);
    const qln::Image back = qln::readImage(photo);
    EXPECT_EQ(back.width, 32);
    EXPECT_EQ(colourAt(back, 8, 4), Colour::red);
    EXPECT_EQ(errorOf([&] { qln::writeImage(picture, source, false, 95); }), "Output already exists");
    EXPECT_FALSE(fs::exists(folder / fs::path(u8"зуб 11.png.partial")));
}

}  // namespace
