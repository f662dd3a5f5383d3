// Photo files from anywhere: headers that claim gigapixels in a few hundred
// bytes, files cut short or damaged, and files whose name lies about their
// content, in the decoder, in the window and in the batch tool.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/annotations.h"
#include "app/app.h"
#include "app/fake_shell.h"
#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "hostile_files.h"
#include "support/child_process.h"
#include "support/sanitizer.h"
#include "support/text_lines.h"

namespace {

namespace fs = std::filesystem;
using fixtures::block;
using fixtures::readBytes;
using fixtures::TempDir;
using fixtures::writeBytes;
using namespace hostile;

constexpr bool sanitizerReservesAddressSpace = fixtures::underSanitizer;

// The decoder's outcome for one file, decoded in a child process whose address
// space is limited to limitBytes: "W x H" on success, else the error text.
// Under a sanitizer, which reserves terabytes of address space for itself,
// the limit cannot be set and the child runs without it.
std::string decodeInLimitedChild(const fs::path& path, rlim_t limitBytes)
{
    return fixtures::reportFromChild([&]() -> std::string {
        const rlimit limit{limitBytes, limitBytes};
        if (!sanitizerReservesAddressSpace && ::setrlimit(RLIMIT_AS, &limit) != 0) return "setrlimit failed";
        try {
            const qln::Image image = qln::readImage(path);
            return std::to_string(image.width) + " x " + std::to_string(image.height);
        } catch (const std::exception& error) {
            return error.what();
        }
    });
}

constexpr rlim_t limit512MiB = rlim_t{512} << 20;

const char* const openFailed =
    "Не удалось открыть снимок. Допустимы JPG/PNG до 24 Мп (x86) или 48 Мп (x64). Проверьте файл и память.";

TEST(HostileHeaders, GigapixelClaimsAreRefusedBeforeAnyPixelMemory)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"PNG of 100000 x 100000", pngHeaderClaiming(100000, 100000)},
        {"PNG of 2^32-1 x 2^32-1", pngHeaderClaiming(0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"PNG whose sides overflow a 64-bit product", pngHeaderClaiming(0xFFFF7EFCu, 0xEFF44048u)},
        {"PNG of 8001 x 6000", pngHeaderClaiming(8001, 6000)},
        {"PNG of 0 x 6000", pngHeaderClaiming(0, 6000)},
        {"JPEG of 65500 x 65500", jpegHeaderClaiming(65500, 65500, dir / "scratch.jpg")},
        {"JPEG of 6001 x 8000", jpegHeaderClaiming(6001, 8000, dir / "scratch.jpg")},
        {"JPEG of 65500 x 800, turned by EXIF", jpegHeaderClaiming(65500, 800, dir / "scratch.jpg", 6)},
        // Sides that the JPEG decoder itself cannot take, whatever their product.
        {"JPEG of 65535 x 65535", jpegHeaderClaiming(65535, 65535, dir / "scratch.jpg")},
        {"JPEG of 65501 x 100", jpegHeaderClaiming(65501, 100, dir / "scratch.jpg")},
        {"JPEG of 8 x 65535", jpegHeaderClaiming(8, 65535, dir / "scratch.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 1000u);
        writeBytes(dir / "claim", c.bytes);
        EXPECT_EQ(decodeInLimitedChild(dir / "claim", limit512MiB), "Image exceeds pixel limit");
    }
}

// What decoding one file costs beyond the process as it was: the decoder's
// outcome, the growth of the peak address space (VmPeak) and of the peak
// resident memory (VmHWM, reset first), decoded in a child process so that
// nothing earlier in this process counts.
struct DecodeCost {
    std::string outcome;
    long addressSpaceKiB = -1;
    long residentKiB = -1;
};

long statusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

DecodeCost decodeCost(const fs::path& path)
{
    const std::string report = fixtures::reportFromChild([&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long peakBefore = statusKiB("VmPeak"), residentBefore = statusKiB("VmHWM");
        std::string outcome;
        try {
            const qln::Image image = qln::readImage(path);
            outcome = std::to_string(image.width) + " x " + std::to_string(image.height);
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        return outcome + "\n" + std::to_string(statusKiB("VmPeak") - peakBefore) + "\n" +
               std::to_string(statusKiB("VmHWM") - residentBefore) + "\n";
    });
    std::istringstream lines(report);
    DecodeCost cost;
    std::getline(lines, cost.outcome);
    lines >> cost.addressSpaceKiB >> cost.residentKiB;
    return cost;
}

// A chunk whose length field claims 2 GiB in a file of 141 bytes: refused for
// the metadata it claims, without asking for the memory.
TEST(HostileChunks, ChunkClaimingGigabytesIsNeverAllocated)
{
    TempDir dir;
    for (const char* kind : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "iCCP", "eXIf", "quIl"}) {
        SCOPED_TRACE(kind);
        const std::string file = pngClaimingHugeChunk(kind);
        EXPECT_EQ(file.size(), 141u);
        writeBytes(dir / "claim.png", file);
        const DecodeCost cost = decodeCost(dir / "claim.png");
        EXPECT_EQ(cost.outcome, "Too much metadata");
        EXPECT_GE(cost.addressSpaceKiB, 0);
        EXPECT_LT(cost.addressSpaceKiB, 64 * 1024);
    }
}

// Text chunks are never read, so they are never inflated: twenty chunks that
// would each inflate to 7 MB leave the resident memory where a plain 64 x 64
// picture leaves it, and the picture is the plain one.
TEST(HostileChunks, TextChunksAreNeverInflated)
{
    TempDir dir;
    writeBytes(dir / "plain.png", plainPng(64, 64));
    writeBytes(dir / "text.png", pngWithTextBombs(64, 64, 20, 7'000'000));
    const DecodeCost cost = decodeCost(dir / "text.png");
    EXPECT_EQ(cost.outcome, "64 x 64");
    EXPECT_GE(cost.residentKiB, 0);
    EXPECT_LT(cost.residentKiB, 4 * 1024);
    EXPECT_EQ(qln::readImage(dir / "text.png").pixels, qln::readImage(dir / "plain.png").pixels);
}

// Ancillary chunks ahead of the pixel data are passed over without being
// read: whatever their size, number and place (before the header too, headers
// split across the reader's blocks), the picture is the plain one, a tRNS
// behind them still gives the transparency, and a file that ends inside one
// of them or has one between its IDAT chunks is refused as a damaged file.
TEST(HostileChunks, ChunksAheadOfThePixelDataArePassedOver)
{
    TempDir dir;
    const uint32_t width = 37, height = 23;
    const std::string header = rgbHeader(width, height);
    const std::string pixels = zlibOf(smoothRows(width, height));
    const std::string end = pngChunk("IEND", "");
    writeBytes(dir / "plain.png", plainPng(width, height));
    const qln::Image plain = qln::readImage(dir / "plain.png");
    ASSERT_EQ(plain.width, static_cast<int32_t>(width));

    const std::string text300k = pngChunk("tEXt", "Comment" + std::string(1, '\0') + std::string(300'000, 't'));
    // Sizes 0 to 996 bytes, so that headers fall across the block boundaries;
    // as many as the structure check lets through with the few others.
    std::string smallChunks;
    for (int i = 0; i < 900; ++i) smallChunks += pngChunk(i % 2 ? "quIl" : "tIME", std::string(i * 37 % 997, 'q'));
    const std::string withText = pngSignature() + header + text300k + pngChunk("IDAT", pixels) + end;
    const size_t textAt = pngSignature().size() + header.size();
    const size_t idatAt = textAt + text300k.size();
    std::string damagedChecksum = withText;
    damagedChecksum[idatAt - 1] = static_cast<char>(damagedChecksum[idatAt - 1] ^ 0x5A);
    const size_t half = pixels.size() / 2;

    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"300 KB text chunk before the pixel data", withText, true},
        {"2 MB zTXt chunk, beyond the chunk limit", pngSignature() + header + pngChunk("zTXt", std::string(2'100'000, 'z')) +
                                                        pngChunk("IDAT", pixels) + end,
         true},
        {"900 small chunks", pngSignature() + header + smallChunks + pngChunk("IDAT", pixels) + end, true},
        {"text chunk before the header", pngSignature() + text300k + header + pngChunk("IDAT", pixels) + end, true},
        {"damaged checksum of a text chunk", damagedChecksum, true},
        {"cut in the text chunk's header", withText.substr(0, textAt + 6), false},
        {"cut in the text chunk's first block", withText.substr(0, textAt + 1000), false},
        {"cut in the text chunk past its first block", withText.substr(0, textAt + 280'000), false},
        {"cut in the text chunk's checksum", withText.substr(0, idatAt - 2), false},
        {"cut right after the text chunk", withText.substr(0, idatAt), false},
        {"cut in the header of the pixel data", withText.substr(0, idatAt + 5), false},
        {"text chunk claiming more than the file holds",
         pngSignature() + header + bigEndian32(3'000'000) + "tEXt" + std::string(1000, 't'), false},
        {"text chunk between two IDAT chunks",
         pngSignature() + header + pngChunk("IDAT", pixels.substr(0, half)) + pngChunk("tEXt", "Comment" + std::string(1, '\0')) +
             pngChunk("IDAT", pixels.substr(half)) + end,
         false},
        {"text chunk of a length beyond 31 bits",
         pngSignature() + header + bigEndian32(0x80000000u) + "tEXt" + std::string(100, 't') + pngChunk("IDAT", pixels) + end,
         false},
        {"chunk type with a digit", pngSignature() + header + pngChunk("t3Xt", "abc") + pngChunk("IDAT", pixels) + end, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "file.png", c.bytes);
        std::string outcome = "decoded";
        try {
            EXPECT_EQ(qln::readImage(dir / "file.png").pixels, plain.pixels);
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.decodes ? "decoded" : "Windows imaging codec error");
    }

    // A palette picture whose tRNS comes after a large text chunk: each pixel
    // takes its entry's colour and transparency.
    const std::string palette("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);
    const std::string alphas("\x00\x55\xAA", 3);  // the fourth entry is opaque
    std::string indices;
    for (uint32_t y = 0; y < 5; ++y) {
        indices += '\0';
        for (uint32_t x = 0; x < 7; ++x) indices += static_cast<char>((x + y) % 4);
    }
    const std::string ihdr = pngChunk("IHDR", bigEndian32(7) + bigEndian32(5) + std::string("\x08\x03\x00\x00\x00", 5));
    writeBytes(dir / "palette.png", pngSignature() + ihdr + text300k + pngChunk("PLTE", palette) + smallChunks +
                                        pngChunk("tRNS", alphas) + pngChunk("IDAT", zlibOf(indices)) + end);
    const qln::Image image = qln::readImage(dir / "palette.png");
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x) {
            const size_t k = (x + y) % 4;
            const uint8_t* p = &image.pixels[(y * 7 + x) * 4];
            const auto entry = [&](size_t i) { return static_cast<uint8_t>(palette[k * 3 + i]); };
            const uint8_t expected[4] = {entry(2), entry(1), entry(0), k < 3 ? static_cast<uint8_t>(alphas[k]) : uint8_t{255}};
            EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(expected, expected + 4)) << x << ", " << y;
        }
}

// Decoding ends soon after the last row: pixel data that goes on inflating
// for 256 MB past it gives the picture as a plain file stores it. A file that
// then ends without its checksum and its end chunk is cut short, and refused
// as such by the structure check ahead of the decoder; so is a file cut right
// after its pixel data.
TEST(HostileChunks, DecodingEndsSoonAfterTheLastRow)
{
    TempDir dir;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        const uint32_t side = 61;  // odd, so that the last Adam7 pass does not hold the last row
        writeBytes(dir / "plain.png", plainPng(side, side, 6, interlaced));
        const qln::Image plain = qln::readImage(dir / "plain.png");
        ASSERT_EQ(plain.width, static_cast<int32_t>(side));
        const std::tuple<const char*, std::string, const char*> cases[] = {
            {"256 MB more pixel data, then the end of the file",
             pngWithOverlongPixelData(side, side, 256u << 20, false, 6, interlaced), "Windows imaging codec error"},
            {"256 MB more pixel data, complete file", pngWithOverlongPixelData(side, side, 256u << 20, true, 6, interlaced),
             "decoded"},
        };
        for (const auto& [name, bytes, expected] : cases) {
            SCOPED_TRACE(name);
            writeBytes(dir / "file.png", bytes);
            std::string outcome = "decoded";
            try {
                EXPECT_EQ(qln::readImage(dir / "file.png").pixels, plain.pixels);
            } catch (const std::exception& error) {
                outcome = error.what();
            }
            EXPECT_EQ(outcome, expected);
        }
        const std::string whole = plainPng(side, side, 6, interlaced);
        for (const size_t cut : {size_t{12}, size_t{20}, whole.size() / 2}) {
            SCOPED_TRACE(cut);
            writeBytes(dir / "short.png", whole.substr(0, whole.size() - cut));
            EXPECT_THROW(qln::readImage(dir / "short.png"), std::runtime_error);
        }
    }
}

// The limit itself is no obstacle: a 48-megapixel photo decodes within the
// same address-space limit, turned by its EXIF orientation too.
TEST(HostileHeaders, FortyEightMegapixelPhotoDecodesWithinTheSameLimit)
{
    TempDir dir;
    const qln::Image photo = gradient(8000, 6000);
    qln::writeImage(dir / "plain.jpg", photo, true, 80);
    EXPECT_EQ(decodeInLimitedChild(dir / "plain.jpg", limit512MiB), "8000 x 6000");
    writeBytes(dir / "turned.jpg", withOrientation(readBytes(dir / "plain.jpg"), 6));
    EXPECT_EQ(decodeInLimitedChild(dir / "turned.jpg", limit512MiB), "6000 x 8000");
}

// In the window: the largest photo opens, one column more is refused and the
// photo on screen stays.
TEST(HostileHeaders, WindowOpensFortyEightMegapixelsAndRefusesOneColumnMore)
{
    TempDir dir;
    qln::writeImage(dir / "largest.png", gradient(8000, 6000), false, 95);
    writeBytes(dir / "wider.png", pngHeaderClaiming(8001, 6000));
    qln::test::FakeShell shell;
    std::unique_ptr<App> app = shell.start();
    app->load(dir / "largest.png", -1);
    EXPECT_TRUE(shell.messageBoxes.empty());
    ASSERT_EQ(app->image.width, 8000);
    ASSERT_EQ(app->image.height, 6000);
    app->addTooth(block({7000, 5000, 999, 999}));
    app->dirty = false;
    app->load(dir / "wider.png", -1);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, openFailed);
    EXPECT_EQ(app->image.width, 8000);
    EXPECT_EQ(app->teeth.size(), 1u);
}

// ----- damaged and mislabelled files ---------------------------------------------

struct DamagedFiles : ::testing::Test {
    TempDir dir;
    std::vector<DamagedFile> files = damagedFiles(dir.path());
};

TEST_F(DamagedFiles, DecoderRefusesEachWithItsError)
{
    for (const DamagedFile& file : files) {
        SCOPED_TRACE(file.name);
        std::string outcome;
        try {
            const qln::Image image = qln::readImage(dir / file.name);
            outcome = std::to_string(image.width) + " x " + std::to_string(image.height);
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, file.decoderOutcome);
    }
}

// In the window: a refused file shows the open-failure message, and the photo,
// its objects, the history and the unsaved state all stay.
TEST_F(DamagedFiles, WindowKeepsThePreviousPhotoAndItsObjects)
{
    qln::test::FakeShell shell;
    std::unique_ptr<App> app = shell.start();
    shell.otherwise = qln::Answer::Yes;  // "continue despite unsaved changes?"
    qln::writeImage(dir / "previous.png", fixtures::photo(90, 70), false, 95);
    app->load(dir / "previous.png", -1);
    app->addTooth(block({1, 1, 10, 10}));
    app->addTooth(block({20, 20, 10, 10}));
    ASSERT_TRUE(app->dirty);
    const qln::PixelBytes pixels = app->image.pixels;
    const int32_t generation = app->generation;

    for (const DamagedFile& file : files) {
        SCOPED_TRACE(file.name);
        if (file.opens) continue;
        shell.messageBoxes.clear();
        app->load(dir / file.name, -1);
        ASSERT_EQ(shell.messageBoxes.size(), 2u);  // the unsaved-changes question, then the failure
        EXPECT_EQ(shell.messageBoxes[1].text, openFailed);
        EXPECT_EQ(shell.messageBoxes[1].icon, qln::Icon::Error);
        EXPECT_EQ(app->image.width, 90);
        EXPECT_EQ(app->image.pixels, pixels);
        ASSERT_EQ(app->teeth.size(), 2u);
        EXPECT_EQ(app->teeth[1].box.x, 20);
        EXPECT_EQ(app->teeth[1].id, 2);
        EXPECT_EQ(app->undo.size(), 2u);
        EXPECT_EQ(app->selected, 1);
        EXPECT_EQ(app->nextId, 3);
        EXPECT_TRUE(app->dirty);
        EXPECT_EQ(app->generation, generation);
    }
    // A PNG named .jpg is a PNG: it opens.
    shell.messageBoxes.clear();
    app->load(dir / "png-named.jpg", -1);
    EXPECT_EQ(shell.messageBoxes.size(), 1u);  // only the question
    EXPECT_EQ(app->image.width, 40);
    EXPECT_TRUE(app->teeth.empty());
}

// Damaged files as demo photos: each gets an empty thumbnail (the index still
// matches the demo number), the readable ones a picture, and opening a damaged
// one shows the open failure.
TEST_F(DamagedFiles, DemoSetOfDamagedPhotosGivesEmptyThumbnails)
{
    fs::create_directories(dir / "demo/images");
    writeBytes(dir / "demo/manifest.json", "{}");
    std::vector<bool> opens;
    for (const DamagedFile& file : files) {
        if (opens.size() == 10 || fs::is_directory(dir / file.name)) continue;
        opens.push_back(file.opens);
        fs::copy_file(dir / file.name, dir / "demo/images" / qln::demoImageName(static_cast<int>(opens.size())));
    }
    ASSERT_EQ(opens.size(), 10u);
    qln::test::FakeShell shell;
    shell.folder = dir.path();
    std::unique_ptr<App> app = shell.start();
    ASSERT_EQ(app->thumbnails.size(), 10u);
    int32_t shown = -1;  // the demo photo on screen
    for (size_t i = 0; i < opens.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(app->thumbnails[i].width > 0, opens[i]);
        shell.messageBoxes.clear();
        app->demo(static_cast<int32_t>(i));
        if (opens[i]) shown = static_cast<int32_t>(i);
        EXPECT_EQ(app->demoIndex, shown);
        EXPECT_EQ(shell.messageBoxes.size(), opens[i] ? 0u : 1u);
    }
}

// In the batch tool: every refused file is listed as unreadable, the run
// exits with 1, and the readable photos are exported all the same.
TEST_F(DamagedFiles, BatchListsThemUnreadableAndExportsTheRest)
{
    const fs::path program = fs::path(QLN_BINARY_DIR) / "quillon-batch";
    if (!fs::exists(program)) GTEST_SKIP() << "quillon-batch not built";
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, {6, 6, -6, 0, 0}));
    fixtures::writeModel(dir / "models/tooth-roi", fixtures::constantModelBytes(true, {4, -4, -4, 0, 0}));
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    std::vector<std::string> arguments;
    std::string expected = fixtures::batchCsvHeader;
    const std::string networks =
        fixtures::batchCsvNetworks(fixtures::constantModelBytes(false, {6, 6, -6, 0, 0})) + "\n";
    qln::writeImage(dir / "in/a-good.png", fixtures::photo(60, 40), false, 95);
    arguments.push_back((dir / "in/a-good.png").string());
    expected += arguments.back() + ",ok,1,1,0" + networks;
    for (const DamagedFile& file : files) {
        if (file.name.find('.') == std::string::npos || fs::is_directory(dir / file.name)) continue;
        fs::copy_file(dir / file.name, dir / "in" / file.name);
        arguments.push_back((dir / "in" / file.name).string());
        expected += arguments.back() + (file.opens ? ",ok,1,1,0" : ",unreadable,0,0,0") + networks;
    }
    std::string command = "'" + program.string() + "' --quiet --threads 2 --models '" + (dir / "models").string() +
                          "' --out '" + (dir / "out").string() + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " >'" + (dir / "stdout.txt").string() + "' 2>'" + (dir / "stderr.txt").string() + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << readBytes(dir / "stderr.txt");

    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(dir / "out")) runs.push_back(entry.path());
    ASSERT_EQ(runs.size(), 1u);
    // One line per photo, in the order the photos were done.
    EXPECT_EQ(fixtures::sortedLines(readBytes(runs[0] / "batch.csv")), fixtures::sortedLines(expected));
    EXPECT_EQ(readBytes(runs[0] / "batch.csv").rfind(fixtures::batchCsvHeader, 0), 0u);
    EXPECT_TRUE(fs::exists(runs[0] / "a-good/tooth-T001.png"));
    EXPECT_TRUE(fs::exists(runs[0] / "png-named/tooth-T001.png"));
    const std::string errors = readBytes(dir / "stderr.txt");
    for (const DamagedFile& file : files)
        if (!file.opens && fs::exists(dir / "in" / file.name)) {
            EXPECT_NE(errors.find(file.name), std::string::npos) << file.name;
        }
}

}  // namespace
