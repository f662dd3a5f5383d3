// The memory a photo is admitted with, from its structure alone: a frame the
// decoder must hold whole (progressive, or several scans) costs its
// coefficients on top of the pixels; everything else only rows beside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/image_io.h"
#include "core/photo_budget.h"
#include "core/photo_check.h"
#include "support/hostile_photos.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1 << 20;
#ifdef _WIN32
constexpr uint64_t codecCopies = 2;  // the imaging component's own frame beside ours
#else
constexpr uint64_t codecCopies = 1;
#endif

qln::PhotoStructure jpeg(uint32_t width, uint32_t height, bool progressive, uint32_t scans, uint64_t blocks)
{
    qln::PhotoStructure s;
    s.kind = qln::PhotoKind::jpeg;
    s.width = width;
    s.height = height;
    s.progressive = progressive;
    s.scans = scans;
    s.components = 3;
    s.frameBlocks = blocks;
    return s;
}

TEST(PhotoMemory, FiguresByStructure)
{
    const uint64_t pixels48 = 8000ull * 6000 * 4;
    const uint64_t blocks444 = 3ull * 1000 * 750;
    struct Case {
        const char* name;
        qln::PhotoStructure structure;
        uint64_t atLeast, atMost;  // what the decoder holds beside the pixels and the working memory
    } cases[] = {
        // A progressive 48 MP 4:4:4 JPEG keeps 288 MB of coefficients.
        {"progressive 4:4:4", jpeg(8000, 6000, true, 10, blocks444), blocks444 * 128, blocks444 * 128 + 4 * MiB},
        // Baseline frames of several scans are buffered whole as well.
        {"sequential, 3 scans", jpeg(8000, 6000, false, 3, blocks444), blocks444 * 128, blocks444 * 128 + 4 * MiB},
        // One scan read in one pass: rows only.
        {"baseline", jpeg(8000, 6000, false, 1, blocks444), 0, 8 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t bytes = qln::photoMemoryBytes(c.structure);
        const uint64_t fixed = pixels48 * codecCopies + qln::PhotoMemory::workingBytes;
        EXPECT_GE(bytes, fixed + c.atLeast);
        EXPECT_LE(bytes, fixed + c.atMost);
    }
    qln::PhotoStructure png;
    png.kind = qln::PhotoKind::png;
    png.width = 65'535;
    png.height = 100;
    png.components = 4;
    png.bitDepth = 16;
    // Rows of 16-bit RGBA beside the pixels.
    const uint64_t pngPixels = 65'535ull * 100 * 4 * codecCopies + qln::PhotoMemory::workingBytes;
    const uint64_t pngBytes = qln::photoMemoryBytes(png);
    EXPECT_GE(pngBytes, pngPixels + 3 * 65'535ull * 8);
    EXPECT_LE(pngBytes, pngPixels + 3 * 65'535ull * 8 + 2 * MiB);
    png.bitDepth = 8;
    png.components = 1;
    EXPECT_LT(qln::photoMemoryBytes(png), pngBytes - 2 * 65'535ull * 7);
    EXPECT_EQ(qln::photoMemoryBytes(qln::PhotoStructure{}), 0u);
}

// The figures come from the file: the same picture written as one scan and
// as several differs by its coefficients.
TEST(PhotoMemory, FromTheFilesStructure)
{
    fixtures::TempDir dir;
    qln::Image image;
    image.width = 256;
    image.height = 192;
    image.pixels.assign(size_t{256} * 192 * 4, 200);
    qln::writeImage(dir / "one.jpg", image, true, 90);
    std::ifstream in(dir / "one.jpg", std::ios::binary);
    const std::string oneScan{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    {
        std::ofstream out(dir / "three.jpg", std::ios::binary);
        out << hostile::withScans(oneScan, 3);
    }
    const auto budget = [](const fs::path& path) {
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        EXPECT_NE(file, nullptr);
        const uint64_t bytes = qln::photoMemoryBytes(qln::checkPhotoStructure(file));
        std::fclose(file);
        return bytes;
    };
    const uint64_t one = budget(dir / "one.jpg"), three = budget(dir / "three.jpg");
    EXPECT_GE(one, 256ull * 192 * 4 * codecCopies + qln::PhotoMemory::workingBytes);
    EXPECT_EQ(three - one + 256ull * 32 * 16, (32ull * 24 + 2 * 16 * 12) * 128);
}

}  // namespace
