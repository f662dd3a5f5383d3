// What decoding a photo really takes, against the figure it is admitted with:
// the decoder's peak, measured in a child process, stays within the figure
// less the working memory, and comes near it (a figure that left out the
// coefficients of a progressive frame fails the first, one that counted them
// for every photo fails the second).
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/image_io.h"
#include "core/photo_budget.h"
#include "core/photo_check.h"
#include "image_fixtures.h"
#include "support/sanitizer.h"

namespace {

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
uint64_t statusBytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
    return 0;
}

// The most decoding path added to the resident memory of a child process, whose
// peak is reset first; ~0 when the decode failed.
uint64_t decodePeak(const std::filesystem::path& path)
{
    int channel[2];
    if (::pipe(channel) != 0) return ~uint64_t{0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::malloc_trim(0);  // memory the parent freed would otherwise be reused unseen
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
        const uint64_t before = statusBytes("VmRSS");
        uint64_t added = ~uint64_t{0};
        try {
            const qln::Image image = qln::readImage(path);
            if (image.width > 0) added = statusBytes("VmHWM") - before;
        } catch (...) {
        }
        const ssize_t written = ::write(channel[1], &added, sizeof added);
        ::_exit(written == sizeof added ? 0 : 1);
    }
    ::close(channel[1]);
    uint64_t added = ~uint64_t{0};
    if (::read(channel[0], &added, sizeof added) != sizeof added) added = ~uint64_t{0};
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return added;
}

void expectWithinFigure(const std::filesystem::path& path);

TEST(PhotoMemoryPeak, DecodingStaysWithinTheFigure)
{
    if (fixtures::underSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides the figures this test reads";
    fixtures::TempDir dir;
    struct Case {
        const char* name;
        bool progressive, fullChroma;
    } cases[] = {
        {"progressive 4:4:4", true, true},
        {"progressive 4:2:0", true, false},
        {"baseline 4:2:0", false, false},
        {"baseline 4:4:4", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / "photo.jpg";
        {
            fixtures::JpegRecipe recipe;
            recipe.width = 4000;
            recipe.height = 3000;
            recipe.components = 3;
            recipe.samples.resize(size_t{4000} * 3000 * 3);
            for (size_t i = 0; i < recipe.samples.size(); ++i) recipe.samples[i] = static_cast<uint8_t>(i * 7 % 251);
            recipe.quality = 90;
            recipe.progressive = c.progressive;
            recipe.fullChroma = c.fullChroma;
            fixtures::writeFile(path, fixtures::encodeJpeg(recipe));
        }
        expectWithinFigure(path);
    }
    // libpng keeps two rows of the file beside the pixels, of 16-bit samples here.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "wide 16-bit PNG, interlaced" : "wide 16-bit PNG");
        const std::filesystem::path path = dir / "wide.png";
        {
            fixtures::PngRecipe recipe;
            recipe.width = 60'000;
            recipe.height = 100;
            recipe.bitDepth = 16;
            recipe.interlaced = interlaced;
            recipe.samples.resize(size_t{60'000} * 100 * 4);
            for (size_t i = 0; i < recipe.samples.size(); ++i) recipe.samples[i] = static_cast<uint16_t>(i * 7919);
            fixtures::writeFile(path, fixtures::encodePng(recipe));
        }
        expectWithinFigure(path);
    }
}

void expectWithinFigure(const std::filesystem::path& path)
{
    {
        SCOPED_TRACE(path.filename().string());
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        const qln::PhotoStructure structure = qln::checkPhotoStructure(file);
        std::fclose(file);
        const uint64_t figure = qln::photoMemoryBytes(structure) - qln::PhotoMemory::workingBytes;
        const uint64_t peak = decodePeak(path);
        EXPECT_LE(peak, figure + (1u << 20)) << "peak " << peak << ", figure " << figure;
        EXPECT_GE(peak, figure / 5 * 4) << "peak " << peak << ", figure " << figure;
    }
}

}  // namespace
