// The structure check every photo passes before a decoder sees it, on both
// systems: each crafted file is refused with its reason by the check and by
// readImage alike, the files just within a bound pass the check, and the
// program's own pictures and the demo photos all pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/image_io.h"
#include "core/photo_check.h"
#include "support/hostile_photos.h"
#include "support/solid_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

struct Checked {
    std::string error;  // empty: passed
    qln::PhotoStructure found;
};

Checked check(const fs::path& path)
{
    Checked result;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return {"cannot open", {}};
    try {
        result.found = qln::checkPhotoStructure(file);
    } catch (const std::runtime_error& error) {
        result.error = error.what();
    }
    std::fclose(file);
    return result;
}

std::string readError(const fs::path& path)
{
    try {
        qln::readImage(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class PhotoCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        qln::writeImage(dir / "source.jpg", fixtures::noisyImage(256, 192, 99), true, 90);
        qln::writeImage(dir / "source.png", fixtures::noisyImage(40, 30, 99), false, 90);
        goodJpeg = readBytes(dir / "source.jpg");
        goodPng = readBytes(dir / "source.png");
        ASSERT_GT(goodJpeg.size(), 1000u);
    }
    fixtures::TempDir dir;
    std::string goodJpeg, goodPng;
};

TEST_F(PhotoCheck, CraftedFilesAreRefusedWithTheirReasonBeforeAnyDecoder)
{
    for (const hostile::CraftedPhoto& crafted : hostile::craftedPhotos(goodJpeg, goodPng)) {
        SCOPED_TRACE(crafted.name);
        ASSERT_FALSE(crafted.bytes.empty());
        const fs::path path = dir / crafted.name;
        writeBytes(path, crafted.bytes);
        const Checked checked = check(path);
        EXPECT_EQ(checked.error, crafted.reason);
        // readImage runs the same check first: the same reason on both systems,
        // whatever the platform's decoder would have made of the file.
        if (!crafted.reason.empty()) {
            EXPECT_EQ(readError(path), crafted.reason);
        }
        fs::remove(path);
    }
}

TEST_F(PhotoCheck, FiguresOfGoodFiles)
{
    writeBytes(dir / "a.jpg", goodJpeg);
    const Checked jpeg = check(dir / "a.jpg");
    ASSERT_EQ(jpeg.error, "");
    EXPECT_EQ(jpeg.found.kind, qln::PhotoKind::jpeg);
    EXPECT_EQ(jpeg.found.width, 256u);
    EXPECT_EQ(jpeg.found.height, 192u);
    EXPECT_EQ(jpeg.found.scans, 1u);
    EXPECT_FALSE(jpeg.found.progressive);
    EXPECT_EQ(jpeg.found.junkBytes, 0u);
    EXPECT_EQ(jpeg.found.components, 3u);
    // 4:2:0: 32 x 24 luma blocks and 16 x 12 of each chroma component.
    EXPECT_EQ(jpeg.found.frameBlocks, 32u * 24 + 2 * 16 * 12);
    EXPECT_EQ(readError(dir / "a.jpg"), "");

    writeBytes(dir / "a.png", goodPng);
    const Checked png = check(dir / "a.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.found.kind, qln::PhotoKind::png);
    EXPECT_EQ(png.found.width, 40u);
    EXPECT_EQ(png.found.height, 30u);
    EXPECT_EQ(png.found.components, 4u);
    EXPECT_EQ(png.found.bitDepth, 8u);

    // Neither signature: nothing is checked, the decoder decides.
    writeBytes(dir / "gif.png", "GIF89a\x01\x00\x01\x00");
    const Checked other = check(dir / "gif.png");
    EXPECT_EQ(other.error, "");
    EXPECT_EQ(other.found.kind, qln::PhotoKind::other);
}

// Only the first EXIF block is kept, whatever follows it; a block that is not
// EXIF before it does not count.
TEST_F(PhotoCheck, FirstExifBlockIsKept)
{
    const std::string first = hostile::exifSegment(6), second = hostile::exifSegment(3);
    const std::string xmp = hostile::segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");
    writeBytes(dir / "two.jpg", hostile::afterStart(goodJpeg, xmp + first + second));
    const Checked checked = check(dir / "two.jpg");
    ASSERT_EQ(checked.error, "");
    EXPECT_EQ(checked.found.exif, first.substr(4));
}

TEST(PngCrc, KnownValues)
{
    const std::string check = "123456789", end = "IEND";
    EXPECT_EQ(qln::pngCrc(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(qln::pngCrc(0, reinterpret_cast<const uint8_t*>(end.data()), end.size()), 0xAE426082u);
    // In pieces of every size the same as in one.
    std::string long_(1000, '\0');
    for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i * 31 + 7);
    const auto* data = reinterpret_cast<const uint8_t*>(long_.data());
    const uint32_t whole = qln::pngCrc(0, data, long_.size());
    for (size_t split : {1u, 7u, 8u, 9u, 500u, 999u})
        EXPECT_EQ(qln::pngCrc(qln::pngCrc(0, data, split), data + split, long_.size() - split), whole) << split;
}

TEST(PhotoCheckOfDemoPhotos, NoneIsRefused)
{
    const fs::path folder = fs::path(QLN_SOURCE_DIR) / "demo" / "images";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const Checked result = check(entry.path());
        EXPECT_EQ(result.error, "") << entry.path();
        ++checked;
    }
    EXPECT_EQ(checked, 10);
}

}  // namespace
