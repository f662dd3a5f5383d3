/*
 * Builds small JPEG and PNG files in memory, writes them to a temporary folder, opens them with
 * qln::readImage and compares the pixels, or the text of the exception, with what is expected.
 * Most tests go from a table of cases through a recipe and an encoder to one file, often under a
 * name that is used again for the next case. Expected pixels are worked out from the recipe, in
 * BGRA order with four bytes a pixel. Lossless PNGs are compared exactly, JPEGs within a small
 * tolerance. Damaged files are made by editing the encoded bytes at known offsets.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::TempDir;

// The tests compare these three texts in full with what() of the exception, so a change of wording
// in the reader has to be made here too.
const std::string codecError = "Windows imaging codec error";
const std::string unsupported = "Only JPG/PNG are supported";
const std::string pixelLimit = "Image exceeds pixel limit";

// Turns the outcome of a read into a text that can be compared. A read that succeeds gives "no
// error", which differs from the three texts above, so a success cannot pass for an expected
// failure. An exception that is not a runtime_error goes through and fails the test.
std::string readError(const fs::path& path)
{
    try {
        qln::readImage(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// The sample holds one pixel and is repeated width * height times, so it must have as many values
// as there are components: {90, 90, 90} with 3, for example.
Bytes solidJpeg(int width, int height, std::vector<uint8_t> sample, int components)
{
    fixtures::JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.components = components;
    for (int i = 0; i < width * height; ++i) recipe.samples.insert(recipe.samples.end(), sample.begin(), sample.end());
    return fixtures::encodeJpeg(recipe);
}

// The six pixels have six different alphas, and the third is pure blue with alpha 0: a reader that
// multiplied colour by alpha would lose that blue. The sides differ, so a turned picture would
// show in its size as well.
Bytes smallRgbaPng()
{
    fixtures::PngRecipe recipe;
    recipe.width = 3;
    recipe.height = 2;
    recipe.samples = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 250, 251, 252, 253, 9, 8, 7, 6};
    return fixtures::encodePng(recipe);
}

// ---------------------------------------------------------------------------
// The type comes from the content, never from the name.

struct ContentCase {
    const char* name;
    const char* fileName;
    // A function rather than the bytes, so the content is built when the case's turn comes.
    std::function<Bytes()> content;
    std::string error;
};

// The signature alone decides, whatever the name says. What both systems' decoders share
// (a picture named as the other type or with no extension, a GIF, text, an empty file)
// is in CodecContract.TypeComesFromTheContent; these are the signatures the Linux
// decoder knows by their first bytes.
TEST(ReadImage, TypeIsTakenFromTheContent)
{
    // A literal passed straight in ends at its first NUL, so each GIF case writes seven bytes: the
    // six of the signature and one more. The TIFF and WebP cases have NULs inside the part that
    // matters and therefore give their length.
    const auto text = [](const std::string& s) { return [s] { return Bytes(s.begin(), s.end()); }; };
    // A complete header, not just the two letters: file size 70, pixels at 54, an information
    // header of 40 bytes, 1 x 1 at 24 bits. The case of a text starting with BM expects the codec
    // error instead, so "BM" alone must not be reported as an unsupported type.
    const auto bmp = [] {
        const uint8_t header[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40,
                                  0,   0,   0,  1, 0, 0, 0, 1, 0, 0, 0,  1, 0, 24, 0};
        Bytes b(70, 0);
        std::copy(std::begin(header), std::end(header), b.begin());
        return b;
    };
    const std::vector<ContentCase> cases = {
        {"gif89a named png", "anim.png", text("GIF89a\x01\x00\x01\x00\x80\x00\x00"), unsupported},
        {"gif87a named jpg", "anim.jpg", text("GIF87a\x01\x00\x01\x00\x80\x00\x00"), unsupported},
        {"bmp named jpg", "scan.jpg", bmp, unsupported},
        {"tiff little-endian", "scan.png", text(std::string("II*\0\x08\0\0\0", 8)), unsupported},
        {"tiff big-endian", "scan.jpg", text(std::string("MM\0*\0\0\0\x08", 8)), unsupported},
        {"webp", "photo.jpg", text(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)), unsupported},
        {"text starting with BM", "notes.png", text("BMW service notes, not a bitmap"), codecError},
        {"png signature only", "cut.png", text("\x89PNG\r\n\x1A\n"), codecError},
        {"jpeg start marker only", "cut.jpg", text("\xFF\xD8"), codecError},
    };
    TempDir dir;
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.fileName;
        fixtures::writeFile(path, c.content());
        EXPECT_EQ(readError(path), c.error);
        fs::remove(path);
    }
}

// PNG is lossless, so each byte is compared. The last pixel (9, 8, 7, 6) must come back as 7, 8,
// 9, 6: red and blue change places, green and alpha stay.
TEST(ReadImage, PngNamedJpgKeepsItsExactPixels)
{
    TempDir dir;
    fixtures::writeFile(dir / "photo.jpg", smallRgbaPng());
    const qln::Image image = qln::readImage(dir / "photo.jpg");
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    // BGRA of (R, G, B, A) = (255,0,0,255) (0,255,0,128) (0,0,255,0) / (1,2,3,4) ...
    const qln::PixelBytes expected = {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0,
                                           3, 2, 1,   4,   252, 251, 250, 253, 7, 8, 9, 6};
    EXPECT_EQ(image.pixels, expected);
}

TEST(ReadImage, MissingFileAndFolderAreCodecErrors)
{
    TempDir dir;
    EXPECT_EQ(readError(dir / "missing.jpg"), codecError);
    // Linux lets a folder be opened for reading and refuses only the read itself, so this is a
    // different way to fail from the missing file, with the same text expected.
    fs::create_directory(dir / "folder.png");
    EXPECT_EQ(readError(dir / "folder.png"), codecError);
}

// A photo the system refuses to open gives the system's reason, not a codec
// error. Root reads any file: the read then runs in a child as another user.
TEST(ReadImage, PhotoWithoutReadPermissionGivesTheSystemsReason)
{
    TempDir dir;
    // The child may run as another user, who needs to pass through this folder. Without the right
    // to do so the folder would be what refuses, and the test would pass without looking at the
    // file's own permissions.
    fs::permissions(dir.path(), fs::perms::all);
    fixtures::PngRecipe recipe;
    recipe.width = recipe.height = 2;
    recipe.samples.assign(16, 200);
    fixtures::writeFile(dir / "locked.png", fixtures::encodePng(recipe));
    // Shows that the file is a good picture while it can be read, so the later refusal can only
    // come from the permissions taken away next.
    ASSERT_EQ(readError(dir / "locked.png"), "no error");
    fs::permissions(dir / "locked.png", fs::perms::none);
    int channel[2];
    // The pipe is made before the fork, so that both processes hold its two ends; each then closes
    // the end it does not use.
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group has to change first: once the user id is no longer root, the process may not
        // change its group. Exit code 3 reports that the change failed. A test run that is not
        // root skips the change and reads as itself.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string error = readError(dir / "locked.png");
        // The child hands its result over as plain text and leaves through _exit, so it does not
        // go on to run the remaining tests or the parent's clean-up.
        const ssize_t written = ::write(channel[1], error.data(), error.size());
        ::_exit(written == static_cast<ssize_t>(error.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string error;
    char buffer[256];
    // The loop ends when read returns 0, which happens only after all write ends are closed; the
    // parent must have closed its own before, or it would wait for ever. A failed read returns -1
    // and ends the loop too.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    // Collects the child, then makes sure it ended by itself with code 0 before its text is
    // judged: a child that died early would otherwise show up only as an empty error.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not take another user";
    EXPECT_EQ(error, "Permission denied");
}

// ---------------------------------------------------------------------------
// JPEG colour spaces all end as BGRA with alpha 255.

struct JpegColourCase {
    const char* name;
    fixtures::JpegRecipe recipe;  // samples: one pixel, repeated
    // In the order of the bytes in memory, blue first. Alpha is left out because the test asks for
    // 255 in all cases.
    std::array<int, 3> expectedBgr;
};

// The picture is one colour throughout, so neither the block transform nor reduced chroma
// resolution can smear one colour into another. What remains is the rounding of the colour
// conversion, which a small tolerance covers.
fixtures::JpegRecipe solidSpec(int components, std::vector<uint8_t> pixel, J_COLOR_SPACE stored = JCS_UNKNOWN,
                             bool adobe = true)
{
    fixtures::JpegRecipe recipe;
    recipe.width = 24;
    recipe.height = 16;
    recipe.components = components;
    recipe.stored = stored;
    recipe.adobeMarker = adobe;
    for (int i = 0; i < recipe.width * recipe.height; ++i)
        recipe.samples.insert(recipe.samples.end(), pixel.begin(), pixel.end());
    return recipe;
}

TEST(ReadImage, JpegColourSpacesBecomeOpaqueBgra)
{
    // Without the Adobe marker 255 means full ink, so the same red is written {0, 255, 255, 0}
    // there and {255, 0, 0, 255} with it. In the half black case each channel becomes 255 * 128 /
    // 255 = 128.
    std::vector<JpegColourCase> cases = {
        {"rgb red", solidSpec(3, {255, 0, 0}), {0, 0, 255}},
        {"rgb mixed", solidSpec(3, {10, 120, 230}), {230, 120, 10}},
        {"greyscale", solidSpec(1, {77}), {77, 77, 77}},
        // Adobe CMYK stores inverted inks: 255 = no ink. Magenta + yellow = red.
        {"adobe cmyk red", solidSpec(4, {255, 0, 0, 255}, JCS_CMYK), {0, 0, 255}},
        {"adobe cmyk half black", solidSpec(4, {255, 255, 255, 128}, JCS_CMYK), {128, 128, 128}},
        {"adobe ycck red", solidSpec(4, {255, 0, 0, 255}, JCS_YCCK), {0, 0, 255}},
        {"plain cmyk red", solidSpec(4, {0, 255, 255, 0}, JCS_CMYK, false), {0, 0, 255}},
        {"rgb stored as rgb", solidSpec(3, {30, 60, 90}, JCS_RGB), {90, 60, 30}},
    };
    // solidSpec has no parameters for chroma resolution or progressive coding, so these two cases
    // are changed after they are built and then added to the table.
    JpegColourCase subsampled{"rgb 4:2:0", solidSpec(3, {40, 200, 120}), {120, 200, 40}};
    subsampled.recipe.fullChroma = false;
    cases.push_back(subsampled);
    JpegColourCase progressive{"progressive", solidSpec(3, {250, 128, 3}), {3, 128, 250}};
    progressive.recipe.progressive = true;
    cases.push_back(progressive);

    TempDir dir;
    for (const JpegColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "colour.jpg", fixtures::encodeJpeg(c.recipe));
        const qln::Image image = qln::readImage(dir / "colour.jpg");
        ASSERT_EQ(image.width, c.recipe.width);
        ASSERT_EQ(image.height, c.recipe.height);
        // Only the largest difference is kept, so a wrong colour gives one failure for the case
        // and not one for each of its 384 pixels.
        int worst = 0;
        bool opaque = true;
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(image.pixels[i + k] - c.expectedBgr[k]));
            opaque = opaque && image.pixels[i + 3] == 255;
        }
        EXPECT_LE(worst, 2);
        EXPECT_TRUE(opaque);
    }
}

// Stray bytes between two markers of the header are skipped by the decoder before
// any pixel is read; the picture is complete and opens.
TEST(ReadImage, JpegWithStrayBytesBetweenHeaderMarkersOpens)
{
    Bytes jpeg = solidJpeg(16, 8, {30, 160, 90}, 3);
    // The search starts behind the two bytes of the start marker and stops at the first
    // quantisation table marker, which the decoder needs and the encoder therefore writes.
    size_t dqt = 2;
    while (!(jpeg[dqt] == 0xFF && jpeg[dqt + 1] == 0xDB)) ++dqt;
    // Put in front of the 0xFF, the bytes lie between two segments and leave the length fields
    // right. None of the three is 0xFF, so they cannot be taken for the start of a marker.
    jpeg.insert(jpeg.begin() + static_cast<long>(dqt), {0x00, 0x13, 0x37});
    TempDir dir;
    fixtures::writeFile(dir / "padded.jpg", jpeg);
    const qln::Image image = qln::readImage(dir / "padded.jpg");
    ASSERT_EQ(image.width, 16);
    EXPECT_NEAR(fixtures::pixelAt(image, 5, 5)[1], 160, 2);
}

TEST(ReadImage, JpegGradientDecodesCloseToItsSource)
{
    const qln::Image source = fixtures::gradientImage(61, 37);  // sizes that are not multiples of 8
    fixtures::JpegRecipe recipe;
    recipe.width = source.width;
    recipe.height = source.height;
    // The source is BGRA and the encoder takes RGB, so each pixel is given in reverse order and
    // its alpha is dropped.
    for (size_t i = 0; i < source.pixels.size(); i += 4)
        recipe.samples.insert(recipe.samples.end(), {source.pixels[i + 2], source.pixels[i + 1], source.pixels[i]});
    TempDir dir;
    fixtures::writeFile(dir / "ramp.jpg", fixtures::encodeJpeg(recipe));
    const qln::Image image = qln::readImage(dir / "ramp.jpg");
    ASSERT_EQ(image.width, source.width);
    ASSERT_EQ(image.height, source.height);
    // The comparison covers all four bytes of a pixel, so the source has to be opaque: a JPEG
    // comes back with alpha 255.
    int worst = 0;
    for (size_t i = 0; i < image.pixels.size(); ++i)
        worst = std::max(worst, std::abs(image.pixels[i] - source.pixels[i]));
    EXPECT_LE(worst, 3);
}

// ---------------------------------------------------------------------------
// EXIF orientation. The stored picture is a grid of flat grey cells named A, B, ...
// (flat 8 x 8 cells survive JPEG coding exactly), so that the decoded layout can be
// read back as letters.

int cellLevel(char letter) { return 16 + 9 * (letter - 'A'); }

// The rows of the layout must be as long as the first, which sets the width. A is level 16, B 25
// and Z 241, so all letters fit a byte and stay 9 apart. With cells of 8 each one fills whole JPEG
// blocks. An empty app1 is the case without EXIF.
Bytes cellJpeg(const std::vector<std::string>& layout, int cell, const Bytes& app1)
{
    fixtures::JpegRecipe recipe;
    recipe.components = 1;
    recipe.width = static_cast<int>(layout[0].size()) * cell;
    recipe.height = static_cast<int>(layout.size()) * cell;
    recipe.app1 = app1;
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
            recipe.samples.push_back(static_cast<uint8_t>(cellLevel(layout[y / cell][x / cell])));
    return fixtures::encodeJpeg(recipe);
}

// Every pixel of each cell must hold the cell's letter (so no cell is cut or smeared).
std::vector<std::string> readLayout(const qln::Image& image, int cell)
{
    // The sides of the picture must be multiples of the cell: pixels of a partial cell at the edge
    // would index past the layout.
    std::vector<std::string> layout(image.height / cell, std::string(image.width / cell, '?'));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = fixtures::pixelAt(image, x, y);
            // Adding 4 before dividing by 9 picks the nearest level: 33 gives 21 / 9 = 2, the
            // letter C of level 34, and passes as one off. The clamp keeps levels outside A to Z
            // in range; the exactness test then rejects those that are too far away.
            const char letter = static_cast<char>('A' + std::clamp((p[0] - 16 + 4) / 9, 0, 25));
            const bool exact = std::abs(p[0] - cellLevel(letter)) <= 1 && p[3] == 255;
            char& slot = layout[y / cell][x / cell];
            // A cell marked '#' stays marked, since '#' is neither '?' nor a letter, so one bad
            // pixel spoils its cell for good. Two letters in one cell give the same mark.
            if (!exact || (slot != '?' && slot != letter)) slot = '#';
            else slot = letter;
        }
    return layout;
}

struct OrientationCase {
    const char* name;
    Bytes app1;
    std::vector<std::string> expected;
};

TEST(ReadImage, ExifOrientationTurnsThePicture)
{
    using fixtures::exifOrientationBlock;
    // Eight different letters on a grid with unequal sides give each of the eight orientations a
    // layout of its own, so none can be mistaken for another.
    const std::vector<std::string> stored = {"ABCD", "EFGH"};
    // The second argument is the EXIF field type, 3 for SHORT and 4 for LONG, and the third
    // chooses big-endian. In these cases only a SHORT from 2 to 8 turns the picture; other values,
    // the LONG type and broken or foreign blocks leave it as stored, without an error.
    const std::vector<OrientationCase> cases = {
        {"1 as stored", exifOrientationBlock(1), {"ABCD", "EFGH"}},
        {"2 mirrored", exifOrientationBlock(2), {"DCBA", "HGFE"}},
        {"3 turned 180", exifOrientationBlock(3), {"HGFE", "DCBA"}},
        {"4 upside down", exifOrientationBlock(4), {"EFGH", "ABCD"}},
        {"5 transposed", exifOrientationBlock(5), {"AE", "BF", "CG", "DH"}},
        // 6: top-left is the stored bottom-left, top-right the stored top-left.
        {"6 clockwise", exifOrientationBlock(6), {"EA", "FB", "GC", "HD"}},
        {"7 transverse", exifOrientationBlock(7), {"HD", "GC", "FB", "EA"}},
        {"8 counter-clockwise", exifOrientationBlock(8), {"DH", "CG", "BF", "AE"}},
        {"6 big-endian", exifOrientationBlock(6, 3, true), {"EA", "FB", "GC", "HD"}},
        {"3 big-endian", exifOrientationBlock(3, 3, true), {"HGFE", "DCBA"}},
        {"0 as stored", exifOrientationBlock(0), {"ABCD", "EFGH"}},
        {"9 as stored", exifOrientationBlock(9), {"ABCD", "EFGH"}},
        {"65535 as stored", exifOrientationBlock(65535), {"ABCD", "EFGH"}},
        {"6 stored as LONG", exifOrientationBlock(6, 4), {"ABCD", "EFGH"}},
        {"6 stored as LONG big-endian", exifOrientationBlock(6, 4, true), {"ABCD", "EFGH"}},
        {"no EXIF block", {}, {"ABCD", "EFGH"}},
        {"EXIF header only", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}, {"ABCD", "EFGH"}},
        {"IFD offset beyond the block", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}, {"ABCD", "EFGH"}},
        {"other APP1 block", {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, 6, 0}, {"ABCD", "EFGH"}},
    };
    TempDir dir;
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "turned.jpg", cellJpeg(stored, 8, c.app1));
        const qln::Image image = qln::readImage(dir / "turned.jpg");
        // The size comes from the expected letters: orientations 1 to 4 keep 32 x 16, while 5 to 8
        // exchange the sides and give 16 x 32.
        ASSERT_EQ(image.width, static_cast<int>(c.expected[0].size()) * 8);
        ASSERT_EQ(image.height, static_cast<int>(c.expected.size()) * 8);
        EXPECT_EQ(readLayout(image, 8), c.expected);
    }
}

TEST(ReadImage, OrientationOfSinglePixelAndOddSizes)
{
    using fixtures::exifOrientationBlock;
    TempDir dir;
    // One pixel has nothing to move, so the turn by 180 must give the same letter; the cell is 1
    // because the whole picture is one pixel.
    fixtures::writeFile(dir / "dot.jpg", cellJpeg({"C"}, 1, exifOrientationBlock(3)));
    qln::Image dot = qln::readImage(dir / "dot.jpg");
    EXPECT_EQ(readLayout(dot, 1), std::vector<std::string>{"C"});

    // A picture larger than one tile of the reorientation, with ragged edges.
    const std::vector<std::string> stored = {"ABCDEFGHIJK", "LMNOPQRSTUV", "WXYZABCDEFG"};
    // Orientation 6 reads each stored column from the bottom up: the first column is A, L, W, so
    // the first row is "WLA". Letters repeat after Z, but the comparison is by position.
    const std::vector<std::string> clockwise = {"WLA", "XMB", "YNC", "ZOD", "APE", "BQF",
                                                "CRG", "DSH", "ETI", "FUJ", "GVK"};
    fixtures::writeFile(dir / "wide.jpg", cellJpeg(stored, 8, exifOrientationBlock(6)));
    EXPECT_EQ(readLayout(qln::readImage(dir / "wide.jpg"), 8), clockwise);

    // A tall picture decoded in more than one strip of rows.
    const std::vector<std::string> tall = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQR",
                                           "STU", "VWX", "YZA", "BCD", "EFG", "HIJ"};
    // The first column is A, D, G ... E, H from the top, so the first row of the result starts
    // with H and ends with A. A strip put in the wrong place would break the sequence in each row.
    fixtures::writeFile(dir / "tall6.jpg", cellJpeg(tall, 8, exifOrientationBlock(6)));
    EXPECT_EQ(readLayout(qln::readImage(dir / "tall6.jpg"), 8),
              (std::vector<std::string>{"HEBYVSPMJGDA", "IFCZWTQNKHEB", "JGDAXUROLIFC"}));
    fixtures::writeFile(dir / "tall8.jpg", cellJpeg(tall, 8, exifOrientationBlock(8)));
    EXPECT_EQ(readLayout(qln::readImage(dir / "tall8.jpg"), 8),
              (std::vector<std::string>{"CFILORUXADGJ", "BEHKNQTWZCFI", "ADGJMPSVYBEH"}));
    // Here the sides stay and both directions are reversed: the last stored row "HIJ" comes first,
    // as "JIH".
    fixtures::writeFile(dir / "tall3.jpg", cellJpeg(tall, 8, exifOrientationBlock(3)));
    EXPECT_EQ(readLayout(qln::readImage(dir / "tall3.jpg"), 8),
              (std::vector<std::string>{"JIH", "GFE", "DCB", "AZY", "XWV", "UTS", "RQP", "ONM", "LKJ", "IHG",
                                        "FED", "CBA"}));
}

TEST(ReadImage, PngIgnoresOrientationChunks)
{
    // An eXIf chunk in a PNG is not consulted: PNG files are taken as stored.
    Bytes png = smallRgbaPng();
    const size_t idat = fixtures::pngChunkOffset(png, "IDAT");
    Bytes withExif(png.begin(), png.begin() + static_cast<long>(idat));
    Bytes exif = fixtures::exifOrientationBlock(6);
    // The first six bytes are the "Exif" header that a JPEG segment needs; the PNG chunk holds the
    // data that follows it. The chunk is placed before the pixel data, so a reader meets it before
    // it reads any pixel.
    fixtures::appendChunk(withExif, "eXIf", Bytes(exif.begin() + 6, exif.end()));
    withExif.insert(withExif.end(), png.begin() + static_cast<long>(idat), png.end());
    TempDir dir;
    fixtures::writeFile(dir / "exif.png", withExif);
    const qln::Image image = qln::readImage(dir / "exif.png");
    // Orientation 6 would have made this 2 x 3.
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
}

// ---------------------------------------------------------------------------
// PNG: every colour type and depth becomes 8-bit straight BGRA.

struct PngCase {
    const char* name;
    int colourType;
    int bitDepth;
    // For a palette picture this adds a table of alphas, for grey and RGB a single colour that
    // counts as transparent. The types with an alpha channel do not use it.
    bool tRNS = false;
    bool interlaced = false;
    int paletteAlphaCount = -1;  // palette tRNS entries (-1: all)
};

// A fixed mixture of index and channel, so the same arguments give the same sample while
// neighbours differ and an exchanged pixel or channel is seen. The arithmetic is unsigned and may
// wrap. The shift leaves 25 bits, more than the 16 the deepest format needs, and the mask cuts
// them to the depth.
uint16_t patternSample(size_t index, int channel, int bitDepth)
{
    const uint32_t mixed = static_cast<uint32_t>((index * 7919u + channel * 104729u + 12345u) * 2654435761u) >> 7;
    return static_cast<uint16_t>(mixed & ((1u << bitDepth) - 1));
}

uint8_t to8(uint32_t v, int bitDepth)
{
    // A 16-bit sample of 200 gives 51000 / 65535, which would truncate to 0 and rounds to 1.
    if (bitDepth == 16) return static_cast<uint8_t>((v * 255 + 32767) / 65535);  // rounded, not truncated
    // Exact for depths 1, 2, 4 and 8, because 255 is a multiple of 1, 3, 15 and 255: the value 2
    // at depth 2 becomes 510 / 3 = 170.
    return static_cast<uint8_t>(v * 255 / ((1u << bitDepth) - 1));
}

// The recipe of a 13 x 7 picture of the case, and its expected BGRA bytes.
fixtures::PngRecipe pngCaseSpec(const PngCase& c, std::vector<uint8_t>& expected)
{
    fixtures::PngRecipe recipe;
    // A width of 13 makes rows of 1, 2 and 4 bits a pixel end inside a byte (13, 26 and 52 bits),
    // so the padding at the end of a row is tested too.
    recipe.width = 13;
    recipe.height = 7;
    recipe.colourType = c.colourType;
    recipe.bitDepth = c.bitDepth;
    recipe.interlaced = c.interlaced;
    const int channels = fixtures::pngChannels(c.colourType);
    const size_t count = size_t(recipe.width) * recipe.height;
    const bool palette = c.colourType == PNG_COLOR_TYPE_PALETTE;
    const size_t paletteSize = palette ? (size_t{1} << c.bitDepth) : 0;
    // Palette indices are taken modulo the size of the palette, so each one has an entry.
    for (size_t i = 0; i < count; ++i)
        for (int ch = 0; ch < channels; ++ch)
            recipe.samples.push_back(palette ? static_cast<uint16_t>(patternSample(i, ch, 8) % paletteSize)
                                           : patternSample(i, ch, c.bitDepth));
    if (palette) {
        for (size_t e = 0; e < paletteSize; ++e)
            recipe.palette.push_back({static_cast<png_byte>(patternSample(e, 0, 8)),
                                    static_cast<png_byte>(patternSample(e, 1, 8)),
                                    static_cast<png_byte>(patternSample(e, 2, 8))});
        if (c.tRNS) {
            const size_t n = c.paletteAlphaCount < 0 ? paletteSize : size_t(c.paletteAlphaCount);
            // Entry 0 is set to 128, so a partly transparent colour is there whatever the pattern
            // gives. With a count of 5 in a palette of 16, the entries 5 to 15 have no alpha of
            // their own.
            for (size_t e = 0; e < n; ++e) recipe.paletteAlpha.push_back(e == 0 ? 128 : patternSample(e, 3, 8));
        }
    } else if (c.tRNS) {
        // The colour of pixel 0 is the transparent one, so some pixels match.
        for (int ch = 0; ch < channels; ++ch) recipe.transparent.push_back(recipe.samples[ch]);
    }

    for (size_t i = 0; i < count; ++i) {
        const uint16_t* s = &recipe.samples[i * channels];
        uint8_t b = 0, g = 0, r = 0, a = 255;
        switch (c.colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            b = g = r = to8(s[0], c.bitDepth);
            // The transparent colour is compared with the sample at its full depth, not after the
            // conversion: two 16-bit values may become the same byte although only one of them is
            // transparent. A match clears the alpha and keeps the colour.
            if (channels == 2) a = to8(s[1], c.bitDepth);
            else if (c.tRNS && s[0] == recipe.transparent[0]) a = 0;
            break;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            r = to8(s[0], c.bitDepth);
            g = to8(s[1], c.bitDepth);
            b = to8(s[2], c.bitDepth);
            if (channels == 4) a = to8(s[3], c.bitDepth);
            else if (c.tRNS && std::equal(s, s + 3, recipe.transparent.begin())) a = 0;
            break;
        default:
            r = recipe.palette[s[0]].red;
            g = recipe.palette[s[0]].green;
            b = recipe.palette[s[0]].blue;
            // An index beyond the end of a short alpha table keeps the 255 set above.
            if (s[0] < recipe.paletteAlpha.size()) a = recipe.paletteAlpha[s[0]];
        }
        expected.insert(expected.end(), {b, g, r, a});
    }
    return recipe;
}

TEST(ReadImage, EveryPngColourTypeAndDepthBecomesStraightBgra)
{
    const std::vector<PngCase> cases = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey 2 tRNS", PNG_COLOR_TYPE_GRAY, 2, true},
        {"grey 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
        {"grey 16 tRNS", PNG_COLOR_TYPE_GRAY, 16, true},
        {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16},
        {"rgb 8 tRNS", PNG_COLOR_TYPE_RGB, 8, true},
        {"rgb 16 tRNS", PNG_COLOR_TYPE_RGB, 16, true},
        {"palette 1", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 2},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
        {"palette 4 short tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, false, 5},
        {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"rgba 8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
        {"grey 1 interlaced", PNG_COLOR_TYPE_GRAY, 1, false, true},
        {"rgb 16 interlaced", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"palette 4 tRNS interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
    };
    TempDir dir;
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop because pngCaseSpec appends to it; the pixels of the case
        // before would otherwise stay in front.
        std::vector<uint8_t> expected;
        const fixtures::PngRecipe recipe = pngCaseSpec(c, expected);
        fixtures::writeFile(dir / "case.png", fixtures::encodePng(recipe));
        const qln::Image image = qln::readImage(dir / "case.png");
        EXPECT_EQ(image.width, recipe.width);
        EXPECT_EQ(image.height, recipe.height);
        EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.end()), expected);
    }
}

// ---------------------------------------------------------------------------
// The pixel limit is tested on the header, before any pixel memory.

struct LimitCase {
    const char* name;
    std::function<Bytes()> file;
};

// Writes another size into the frame header of a real 16 x 16 picture. The height comes first and
// both are big-endian: 8000 is stored as 0x1F, 0x40. The picture data still covers 16 x 16, so the
// refusal has to come from the header.
Bytes jpegClaiming(uint16_t width, uint16_t height)
{
    Bytes jpeg = solidJpeg(16, 16, {90, 90, 90}, 3);
    const size_t at = fixtures::jpegSofHeightOffset(jpeg);
    jpeg[at] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 1] = static_cast<uint8_t>(height);
    jpeg[at + 2] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 3] = static_cast<uint8_t>(width);
    return jpeg;
}

TEST(ReadImage, HeadersBeyondThePixelLimitAreRefused)
{
    // The limit is 48,000,000 pixels: 6001 x 8000 is 8,000 over it, 48000001 x 1 just one. 100000
    // x 100000 does not fit 32 bits and 4000000000 not a signed int, so a product or a side that
    // wrapped would show. A side of 0 is refused with the same text.
    const std::vector<LimitCase> cases = {
        {"png 100000 x 100000", [] { return fixtures::pngHeaderOnly(100000, 100000); }},
        {"png 6001 x 8000", [] { return fixtures::pngHeaderOnly(6001, 8000); }},
        {"png 48000001 x 1", [] { return fixtures::pngHeaderOnly(48000001, 1); }},
        {"png 4000000000 x 1", [] { return fixtures::pngHeaderOnly(4000000000u, 1); }},
        {"png width 0", [] { return fixtures::pngHeaderOnly(0, 10); }},
        {"png height 0", [] { return fixtures::pngHeaderOnly(10, 0); }},
        {"jpeg 6001 x 8000", [] { return jpegClaiming(6001, 8000); }},
        {"jpeg 65000 x 65000", [] { return jpegClaiming(65000, 65000); }},
        {"jpeg width 0", [] { return jpegClaiming(0, 16); }},
        {"jpeg height 0", [] { return jpegClaiming(16, 0); }},
    };
    TempDir dir;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "huge.jpg", c.file());
        EXPECT_EQ(readError(dir / "huge.jpg"), pixelLimit);
    }
}

TEST(ReadImage, PhotoOfExactlyTheLimitOpens)
{
    fixtures::JpegRecipe recipe;
    recipe.width = 6000;
    recipe.height = 8000;
    // One component keeps the samples at 48 MB instead of 144.
    recipe.components = 1;
    recipe.quality = 50;
    recipe.samples.assign(size_t(recipe.width) * recipe.height, 0);
    // The left half of each row is 180, the right half stays 0. The edge at 3000 falls between two
    // JPEG blocks, so both halves are flat and survive a quality of 50.
    for (int y = 0; y < recipe.height; ++y) std::fill_n(&recipe.samples[size_t(y) * recipe.width], 3000, 180);
    TempDir dir;
    fixtures::writeFile(dir / "limit.jpg", fixtures::encodeJpeg(recipe));
    const qln::Image image = qln::readImage(dir / "limit.jpg");
    ASSERT_EQ(image.width, 6000);
    ASSERT_EQ(image.height, 8000);
    // One point at the bottom left and one at the top right: a mirrored picture or missing last
    // rows would fail here. The alpha of the last pixel is the last byte of the buffer.
    EXPECT_NEAR(fixtures::pixelAt(image, 10, 7990)[1], 180, 1);
    EXPECT_NEAR(fixtures::pixelAt(image, 5990, 10)[1], 0, 1);
    EXPECT_EQ(fixtures::pixelAt(image, 5999, 7999)[3], 255);
}

// ---------------------------------------------------------------------------
// Corrupt and truncated files fail cleanly: no crash, no half-decoded picture.

Bytes rampJpeg(bool progressive)
{
    const qln::Image source = fixtures::gradientImage(64, 48);
    fixtures::JpegRecipe recipe;
    recipe.width = source.width;
    recipe.height = source.height;
    recipe.quality = 90;
    recipe.fullChroma = false;
    recipe.progressive = progressive;
    // The green channel is mixed with a short repeating pattern, which gives the scan more data
    // than a smooth ramp. The result is the same on each call, so a case can work out offsets from
    // the bytes it has just built.
    for (size_t i = 0; i < source.pixels.size(); i += 4)
        recipe.samples.insert(recipe.samples.end(),
                            {source.pixels[i + 2], static_cast<uint8_t>(source.pixels[i + 1] ^ (i % 7)), source.pixels[i]});
    return fixtures::encodeJpeg(recipe);
}

Bytes rampPng()
{
    fixtures::PngRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    // Pattern samples hardly compress, so the pixel data is far longer than the 200 bytes after
    // which one of the cases below cuts it.
    for (int i = 0; i < recipe.width * recipe.height; ++i)
        for (int ch = 0; ch < 4; ++ch) recipe.samples.push_back(patternSample(size_t(i), ch, 8));
    return fixtures::encodePng(recipe);
}

struct DamageCase {
    const char* name;
    std::function<Bytes()> file;
};

Bytes cut(Bytes bytes, size_t length)
{
    // A length beyond the end leaves the bytes as they are; resize alone would add zeros.
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

TEST(ReadImage, DamagedFilesAreCodecErrors)
{
    using fixtures::jpegScanOffset;
    using fixtures::pngChunkOffset;
    // Some lengths follow from the formats: a PNG has 8 bytes of signature and 25 of header chunk,
    // so a cut at 33 leaves just these. Its end chunk is 12 bytes, and the end marker of a JPEG is
    // 2.
    const std::vector<DamageCase> cases = {
        {"jpeg cut before the scan", [] { Bytes j = rampJpeg(false); return cut(j, jpegScanOffset(j)); }},
        {"jpeg cut in the header", [] { return cut(rampJpeg(false), 40); }},
        {"jpeg cut at 30%", [] { Bytes j = rampJpeg(false); return cut(j, j.size() * 3 / 10); }},
        {"jpeg cut at 80%", [] { Bytes j = rampJpeg(false); return cut(j, j.size() * 8 / 10); }},
        {"jpeg without end marker", [] { Bytes j = rampJpeg(false); return cut(j, j.size() - 2); }},
        {"progressive jpeg cut at 50%", [] { Bytes j = rampJpeg(true); return cut(j, j.size() / 2); }},
        {"progressive jpeg without end marker", [] { Bytes j = rampJpeg(true); return cut(j, j.size() - 2); }},
        {"jpeg end marker inside the scan",
         [] {
             Bytes j = rampJpeg(false);
             // Halfway between the start of the scan and the end of the file, so the decoder has
             // begun to read pixels when it meets the early end marker.
             const size_t mid = (jpegScanOffset(j) + j.size()) / 2;
             j[mid] = 0xFF;
             j[mid + 1] = 0xD9;
             return j;
         }},
        {"jpeg bogus huffman table",
         [] {
             Bytes j = rampJpeg(false);
             for (size_t i = 2; i + 20 < j.size(); ++i)
                 if (j[i] == 0xFF && j[i + 1] == 0xC4) {
                     // Behind the marker, the length and the table's class byte come the 16 counts
                     // of codes by length, hence i + 5. With 255 in each they add up to 4080
                     // codes, while a table may hold 256.
                     std::fill_n(j.begin() + static_cast<long>(i + 5), 16, 0xFF);
                     break;
                 }
             return j;
         }},
        {"png cut in the header", [] { return cut(rampPng(), 20); }},
        {"png cut after the header", [] { return cut(rampPng(), 33); }},
        {"png cut in the pixel data",
         [] { Bytes p = rampPng(); return cut(p, pngChunkOffset(p, "IDAT") + 200); }},
        {"png without end chunk", [] { Bytes p = rampPng(); return cut(p, p.size() - 12); }},
        {"png cut in the end chunk", [] { Bytes p = rampPng(); return cut(p, p.size() - 1); }},
        {"png pixel data checksum wrong",
         [] {
             Bytes p = rampPng();
             p[pngChunkOffset(p, "IEND") - 1] ^= 0x5A;  // last byte of the IDAT CRC
             return p;
         }},
        {"png compressed data damaged, checksum fixed",
         [] {
             Bytes p = rampPng();
             const size_t idat = pngChunkOffset(p, "IDAT");
             const uint32_t length = uint32_t{p[idat]} << 24 | uint32_t{p[idat + 1]} << 16 | p[idat + 2] << 8 | p[idat + 3];
             // The chunk's data starts 8 bytes in, after length and type, and eight bytes in its
             // middle are changed.
             for (size_t k = 0; k < 8; ++k) p[idat + 8 + length / 2 + k] ^= 0xA5;
             // The checksum covers the type and the data, hence the start at 4 and length + 4.
             // Once it matches again, the damage can only be noticed when the data is unpacked.
             const uint32_t crc = static_cast<uint32_t>(crc32(0, &p[idat + 4], length + 4));
             for (int k = 0; k < 4; ++k) p[idat + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
             return p;
         }},
        {"png invalid bit depth",
         [] {
             Bytes p = rampPng();
             // Byte 24 is the bit depth: 8 bytes of signature, 4 of length, 4 of type and 8 for
             // the two sides come before it. The checksum over the type and the 13 header bytes is
             // then renewed at 29, so the depth itself is what must be refused.
             p[24] = 7;
             const uint32_t crc = static_cast<uint32_t>(crc32(0, &p[12], 17));
             for (int k = 0; k < 4; ++k) p[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
             return p;
         }},
        {"png header without pixel data", [] { return fixtures::pngHeaderOnly(4, 4); }},
    };
    TempDir dir;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "damaged", c.file());
        EXPECT_EQ(readError(dir / "damaged"), codecError);
    }
}

// Random damage: whatever happens, the call either fails with one of its texts or
// returns a picture that keeps the size invariant.
TEST(ReadImage, RandomDamageNeverCrashes)
{
    // A fixed seed, and a generator whose sequence the C++ standard defines, give the same 450
    // files in each run, so a failure can be repeated.
    std::mt19937 random(20261221);
    const std::vector<Bytes> sources = {rampJpeg(false), rampJpeg(true), rampPng()};
    TempDir dir;
    int failures = 0;
    for (const Bytes& source : sources)
        for (int round = 0; round < 150; ++round) {
            Bytes damaged = source;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                // The first two bytes are left alone, so a JPEG keeps its start marker. A PNG can
                // still lose a later byte of its signature, which is one reason why more than one
                // error text is accepted.
                const size_t at = 2 + random() % (damaged.size() - 2);
                damaged[at] = static_cast<uint8_t>(random());
            }
            // One round in three also loses its end, by less than half of the length.
            if (round % 3 == 0) damaged.resize(damaged.size() - random() % (damaged.size() / 2));
            fixtures::writeFile(dir / "fuzz", damaged);
            try {
                const qln::Image image = qln::readImage(dir / "fuzz");
                EXPECT_GT(image.width, 0);
                // Damage may change the size in the header, so the check is against the size
                // returned, not the size of the source.
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);
            } catch (const std::runtime_error& e) {
                const std::string text = e.what();
                EXPECT_TRUE(text == codecError || text == pixelLimit || text == unsupported) << text;
                ++failures;
            }
        }
    // Without this the test would also pass if all of the damaged files opened and the error path
    // were not reached at all.
    EXPECT_GT(failures, 0);
}

}  // namespace
