/*
 * Tests the image writer on a real file system: what it stores, what it refuses and what it leaves
 * in the folder. The round-trip tests write into a temporary folder and read the result back, or
 * parse the JPEG header with libjpeg. The refusal and failure tests turn the thrown error into
 * text. Most of them also compare snapshots of the folder from before and after the call. One test
 * changes limits of the whole process and has to put them back.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::TempDir;

// Both texts are compared whole with what the writer throws, so a change of wording there has to
// be made here too.
const std::string codecError = "Windows imaging codec error";
const std::string alreadyExists = "Output already exists";

// Turns the outcome of a write into a text that can be compared. A write that succeeds gives "no
// error", which matches neither expected message. Exceptions not derived from std::runtime_error
// pass through to the test framework.
std::string writeError(const fs::path& path, const qln::Image& image, bool jpeg, int quality = 90)
{
    try {
        qln::writeImage(path, image, jpeg, quality);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Names and contents of everything in a folder (links by their target text).
std::set<std::pair<std::string, std::string>> folderState(const fs::path& folder)
{
    // A set is sorted, so two snapshots compare equal whatever order the directory iterator
    // returns.
    std::set<std::pair<std::string, std::string>> state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string content = "<folder>";
        // Links are tested first because is_regular_file follows them: a link to a file would be
        // recorded as that file, and a dangling one as a folder.
        if (entry.is_symlink()) content = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) {
            const Bytes bytes = fixtures::readFile(entry.path());
            content.assign(bytes.begin(), bytes.end());
        }
        state.emplace(entry.path().filename().string(), content);
    }
    return state;
}

// The same seed gives the same picture on every run, so a failure can be repeated.
qln::Image randomImage(int width, int height, uint32_t seed)
{
    std::mt19937 random(seed);
    qln::Image image{width, height, qln::PixelBytes(size_t(width) * height * 4, 0)};
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(random());
    // Make sure the telling alpha values occur, each with a colour under it.
    const uint8_t alphas[] = {0, 1, 128, 254, 255};
    // The second condition keeps small images in range: a 1x1 image has 4 bytes, so only its
    // single alpha is set, to 0.
    for (size_t i = 0; i < std::size(alphas) && i * 4 < image.pixels.size(); ++i) image.pixels[i * 4 + 3] = alphas[i];
    return image;
}

// ---------------------------------------------------------------------------
// Round trips

TEST(WriteImage, PngRoundTripIsExact)
{
    struct Case {
        const char* name;
        qln::Image image;
    };
    const std::vector<Case> cases = {
        {"single pixel", randomImage(1, 1, 1)},
        {"odd sizes", randomImage(7, 3, 2)},
        {"long row", randomImage(1500, 2, 3)},
        {"tall column", randomImage(1, 700, 4)},
        {"crop-sized", randomImage(400, 600, 5)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".png");
        qln::writeImage(path, c.image, false, 90);
        const qln::Image back = qln::readImage(path);
        EXPECT_EQ(back.width, c.image.width);
        EXPECT_EQ(back.height, c.image.height);
        EXPECT_TRUE(back.pixels == c.image.pixels);  // colour under alpha 0 included
    }
}

TEST(WriteImage, JpegRoundTripIsCloseAndOpaque)
{
    const qln::Image source = fixtures::gradientImage(123, 77);
    TempDir dir;
    qln::writeImage(dir / "ramp.jpg", source, true, 95);
    const qln::Image back = qln::readImage(dir / "ramp.jpg");
    // The sizes must match before the loop, which indexes the source by the byte count of the
    // decoded image.
    ASSERT_EQ(back.width, source.width);
    ASSERT_EQ(back.height, source.height);
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < back.pixels.size(); i += 4) {
        EXPECT_EQ(back.pixels[i + 3], 255);
        for (int k = 0; k < 3; ++k) {
            const int d = std::abs(back.pixels[i + k] - source.pixels[i + k]);
            total += d;
            worst = std::max(worst, d);
        }
    }
    // The mean is taken over colour channels only: 123 * 77 = 9471 pixels give 28413 channels. The
    // limit on the worst channel catches a local error that the mean would hide.
    EXPECT_LT(total / (double(back.pixels.size()) / 4 * 3), 1.5);
    EXPECT_LE(worst, 8);
}

TEST(WriteImage, JpegStoresTheColourBytesWithoutBlending)
{
    struct Case {
        const char* name;
        uint8_t alpha;
    };
    TempDir dir;
    // JPEG has no alpha channel, so the colour must come back the same for all three values.
    // Blending would show: at alpha 128, red 40 would become about 20 over black or 147 over
    // white, far outside the tolerance of 2.
    for (const Case& c : {Case{"alpha 0", 0}, Case{"alpha 128", 128}, Case{"alpha 255", 255}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".jpg");
        qln::writeImage(path, fixtures::makeImage(32, 16, 40, 90, 220, c.alpha), true, 100);
        const qln::Image back = qln::readImage(path);
        const uint8_t* p = fixtures::pixelAt(back, 20, 9);
        EXPECT_NEAR(p[0], 40, 2);
        EXPECT_NEAR(p[1], 90, 2);
        EXPECT_NEAR(p[2], 220, 2);
        EXPECT_EQ(p[3], 255);
    }
}

// The written file's quantisation tables are libjpeg's for the given quality, and
// the chroma is sampled 4:2:0.
TEST(WriteImage, JpegHasTheGivenQualityAndQuarterChroma)
{
    TempDir dir;
    for (const int quality : {70, 85, 100}) {
        SCOPED_TRACE(quality);
        const fs::path path = dir / ("q" + std::to_string(quality) + ".jpg");
        qln::writeImage(path, fixtures::gradientImage(40, 24), true, quality);
        const Bytes file = fixtures::readFile(path);

        // The reference compressor never encodes anything; it is set up only so that libjpeg fills
        // in its tables for this quality. The input colour space has to be set before
        // jpeg_set_defaults, which reads it.
        jpeg_compress_struct reference{};
        jpeg_error_mgr referenceError{};
        reference.err = jpeg_std_error(&referenceError);
        jpeg_create_compress(&reference);
        reference.in_color_space = JCS_RGB;
        reference.input_components = 3;
        jpeg_set_defaults(&reference);
        jpeg_set_quality(&reference, quality, TRUE);

        jpeg_decompress_struct written{};
        jpeg_error_mgr writtenError{};
        written.err = jpeg_std_error(&writtenError);
        jpeg_create_decompress(&written);
        // The source reads straight from the buffer of file, which must therefore outlive the
        // decompressor.
        jpeg_mem_src(&written, file.data(), static_cast<unsigned long>(file.size()));
        ASSERT_EQ(jpeg_read_header(&written, TRUE), JPEG_HEADER_OK);
        EXPECT_EQ(written.jpeg_color_space, JCS_YCbCr);
        ASSERT_EQ(written.num_components, 3);
        // Factors of 2x2 for brightness against 1x1 for both colour components mean one colour
        // sample per 2x2 pixels: 20x12 samples for this 40x24 image.
        EXPECT_EQ(written.comp_info[0].h_samp_factor, 2);
        EXPECT_EQ(written.comp_info[0].v_samp_factor, 2);
        for (int c = 1; c < 3; ++c) {
            EXPECT_EQ(written.comp_info[c].h_samp_factor, 1);
            EXPECT_EQ(written.comp_info[c].v_samp_factor, 1);
        }
        // Table 0 serves brightness and table 1 the two colour components.
        for (int t = 0; t < 2; ++t) {
            ASSERT_NE(written.quant_tbl_ptrs[t], nullptr);
            EXPECT_TRUE(std::equal(std::begin(written.quant_tbl_ptrs[t]->quantval),
                                   std::end(written.quant_tbl_ptrs[t]->quantval),
                                   std::begin(reference.quant_tbl_ptrs[t]->quantval)))
                << "table " << t;
        }
        jpeg_destroy_decompress(&written);
        jpeg_destroy_compress(&reference);
    }
}

TEST(WriteImage, SuccessLeavesOnlyTheCompleteTarget)
{
    TempDir dir;
    qln::writeImage(dir / "tooth-T001.png", randomImage(20, 10, 9), false, 90);
    qln::writeImage(dir / "tooth-T001.jpg", fixtures::gradientImage(20, 10), true, 80);
    const auto state = folderState(dir.path());
    // Exactly two entries also proves that no partial file stayed behind.
    ASSERT_EQ(state.size(), 2u);
    const Bytes png = fixtures::readFile(dir / "tooth-T001.png");
    const Bytes jpeg = fixtures::readFile(dir / "tooth-T001.jpg");
    // The size checks keep the offsets from the end, used below, inside the buffers.
    ASSERT_GT(png.size(), 20u);
    ASSERT_GT(jpeg.size(), 4u);
    // A PNG ends with an empty IEND chunk: 4 bytes of length, 4 of type and 4 of checksum. The
    // type therefore lies 8 to 4 bytes before the end.
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
    // A JPEG starts with the marker FF D8 and ends with FF D9, so a file cut short fails here.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

// ---------------------------------------------------------------------------
// Nothing is ever replaced

struct ExistingCase {
    const char* name;
    // Receives the full target path and puts the obstacle in place before the write.
    std::function<void(const fs::path& target)> setUp;
};

TEST(WriteImage, ExistingEntriesAreNeverReplaced)
{
    // The partial name is the whole target name plus ".partial", as in tooth-T001.png.partial. The
    // dangling links matter because fs::exists follows a link and reports false for them, although
    // the name is taken.
    const std::vector<ExistingCase> cases = {
        {"target file", [](const fs::path& t) { fixtures::writeFile(t, std::string("earlier export")); }},
        {"stale partial file",
         [](const fs::path& t) { fixtures::writeFile(t.string() + ".partial", std::string("another writer")); }},
        {"target and partial file",
         [](const fs::path& t) {
             fixtures::writeFile(t, std::string("earlier export"));
             fixtures::writeFile(t.string() + ".partial", std::string("another writer"));
         }},
        {"target is a folder", [](const fs::path& t) { fs::create_directory(t); }},
        {"target is a dangling link", [](const fs::path& t) { fs::create_symlink("nowhere.png", t); }},
        {"partial is a dangling link",
         [](const fs::path& t) { fs::create_symlink("nowhere.png", t.string() + ".partial"); }},
    };
    const qln::Image image = randomImage(8, 8, 3);
    for (const ExistingCase& c : cases)
        for (const bool jpeg : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (jpeg ? " (jpeg)" : " (png)"));
            TempDir dir;
            const fs::path target = dir / (jpeg ? "tooth-T001.jpg" : "tooth-T001.png");
            c.setUp(target);
            // Taken after setUp, so the obstacle is part of the expected state. File contents are
            // compared too, which reveals an overwritten file whose name is unchanged.
            const auto before = folderState(dir.path());
            EXPECT_EQ(writeError(target, image, jpeg), alreadyExists);
            EXPECT_EQ(folderState(dir.path()), before);
        }
}

// ---------------------------------------------------------------------------
// Failures leave nothing behind

struct FailureCase {
    const char* name;
    // A function rather than a path, because each case gets a fresh temporary folder. It may also
    // create files there, so the snapshot is taken after it has run.
    std::function<fs::path(const TempDir&)> target;
    qln::Image image;
    bool jpeg;
};

TEST(WriteImage, FailuresLeaveTheFolderAsItWas)
{
    const qln::Image good = randomImage(16, 16, 4);
    qln::Image mismatched = good;
    // One byte short: 1023 instead of 16 * 16 * 4 = 1024.
    mismatched.pixels.pop_back();
    // The zero width image has no pixel bytes, which agrees with 0 * 4 * 4, so only its size can
    // be the reason for refusal. The width of 70000 does not fit the 16-bit size field of a JPEG,
    // whose largest value is 65535.
    const std::vector<FailureCase> cases = {
        {"folder missing", [](const TempDir& d) { return d / "missing" / "t.png"; }, good, false},
        {"parent is a regular file",
         [](const TempDir& d) {
             fixtures::writeFile(d / "file", std::string("x"));
             return d / "file" / "t.png";
         },
         good, false},
        {"zero width", [](const TempDir& d) { return d / "t.png"; }, qln::Image{0, 4, {}}, false},
        {"pixels do not match the size", [](const TempDir& d) { return d / "t.jpg"; }, mismatched, true},
        // The encoder itself fails after the partial file exists.
        {"jpeg wider than the codec allows", [](const TempDir& d) { return d / "t.jpg"; },
         fixtures::makeImage(70000, 1, 1, 2, 3), true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = c.target(dir);
        const auto before = folderState(dir.path());
        EXPECT_EQ(writeError(target, c.image, c.jpeg), codecError);
        EXPECT_EQ(folderState(dir.path()), before);
    }
}

// A write error in the middle of encoding (here: the file size limit) removes the
// partial file and leaves no target.
TEST(WriteImage, WriteErrorWhileEncodingRemovesThePartialFile)
{
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write call fails with an error instead and the writer has to handle it.
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Random bytes hardly compress, and the raw pixels take 300 * 300 * 4 = 360000 bytes against a
    // limit of 4096.
    const qln::Image image = randomImage(300, 300, 6);  // far larger than the limit when encoded
    for (const bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "jpeg" : "png");
        TempDir dir;
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string error = writeError(dir / "t.img", image, jpeg, 100);
        // Restored before the checks, because the limit applies to every file the process writes,
        // including a test report.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(error, codecError);
        EXPECT_TRUE(folderState(dir.path()).empty());
    }
    // Signal handling belongs to the whole process, so later tests get the previous setting back.
    sigaction(SIGXFSZ, &previous, nullptr);
}

TEST(WriteImage, FolderWithoutWritePermission)
{
    // Root may write whatever the permission bits say, so the expected failure would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    fs::create_directory(dir / "locked");
    // The folder can still be listed and entered, but no new entry can be created in it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(writeError(dir / "locked" / "t.png", randomImage(4, 4, 1), false), codecError);
    // Write permission comes back before dir goes out of scope, since deleting an entry needs it
    // on the folder that holds the entry.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_TRUE(folderState(dir / "locked").empty());
}

}  // namespace
