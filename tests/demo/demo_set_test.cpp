// The committed demo set: ten photos that decode to their displayed size and
// ten reference outline files that the program reads whole, every outline a
// real tooth-sized polygon inside its photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/annotations.h"
#include "core/image_io.h"
#include "support/codec_probe.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path demoDir = fs::path(QLN_SOURCE_DIR) / "demo";

struct DemoPhoto {
    int number;
    int width;        // as displayed, orientation applied
    int height;
    int orientation;  // EXIF orientation stored in the file
};

// Two photos are stored turned, so that only a reader that applies the EXIF
// orientation gets them upright.
const DemoPhoto photos[] = {
    {1, 3000, 2000, 1}, {2, 2400, 1600, 1}, {3, 1200, 1600, 6}, {4, 2000, 1500, 8},
    {5, 2000, 1500, 1}, {6, 2400, 1600, 1}, {7, 1600, 1200, 1}, {8, 2048, 1536, 1},
    {9, 2200, 1650, 1}, {10, 2400, 1600, 1},
};

std::vector<uint8_t> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned be16(const std::vector<uint8_t>& b, size_t at) { return (unsigned(b[at]) << 8) | b[at + 1]; }

// Frame size as stored in the JPEG's start-of-frame segment, before any turning.
bool storedSize(const std::vector<uint8_t>& b, int& width, int& height)
{
    size_t at = 2;
    while (at + 9 < b.size() && b[at] == 0xFF) {
        const unsigned marker = b[at + 1];
        const unsigned length = be16(b, at + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            height = int(be16(b, at + 5));
            width = int(be16(b, at + 7));
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// Every integer of an annotation file, to see that nothing is left over.
std::vector<long long> allIntegers(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<long long> values;
    long long v = 0;
    while (in >> v) values.push_back(v);
    EXPECT_TRUE(in.eof()) << path << " holds something other than integers";
    return values;
}

double polygonArea(const std::vector<qln::Point>& p)
{
    double twice = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        const qln::Point& a = p[i];
        const qln::Point& b = p[(i + 1) % p.size()];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return std::abs(twice) / 2.0;
}

fs::path imagePath(int number) { return demoDir / "images" / qln::demoImageName(number); }
fs::path annotationPath(int number) { return demoDir / "annotations" / qln::demoAnnotationName(number); }

// Where the platform has no EXIF reader (Wine's imaging component), photos open as stored.
bool platformReadsOrientation()
{
    for (const DemoPhoto& photo : photos)
        if (photo.orientation == 6) {
            fixtures::TempDir scratch;
            return fixtures::platformReadsJpegOrientation(scratch.path(), fileBytes(imagePath(photo.number)));
        }
    ADD_FAILURE() << "the demo set has no photo turned by its EXIF orientation";
    return false;
}

TEST(DemoSet, MarkerAndTenPhotosArePresent)
{
    EXPECT_TRUE(fs::exists(demoDir / "manifest.json"));
    for (const DemoPhoto& photo : photos) {
        EXPECT_TRUE(fs::is_regular_file(imagePath(photo.number))) << photo.number;
        EXPECT_TRUE(fs::is_regular_file(annotationPath(photo.number))) << photo.number;
    }
    EXPECT_FALSE(fs::exists(imagePath(11)));
}

TEST(DemoSet, PhotosDecodeUprightAtTheirDisplayedSize)
{
    int turned = 0;
    const bool readsOrientation = platformReadsOrientation();
    for (const DemoPhoto& photo : photos) {
        SCOPED_TRACE(photo.number);
        const qln::Image image = qln::readImage(imagePath(photo.number));
        const bool sidesSwap = !readsOrientation && (photo.orientation == 6 || photo.orientation == 8);
        EXPECT_EQ(image.width, sidesSwap ? photo.height : photo.width);
        EXPECT_EQ(image.height, sidesSwap ? photo.width : photo.height);
        ASSERT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);

        int storedWidth = 0, storedHeight = 0;
        ASSERT_TRUE(storedSize(fileBytes(imagePath(photo.number)), storedWidth, storedHeight));
        if (photo.orientation == 6 || photo.orientation == 8) {
            EXPECT_EQ(storedWidth, photo.height);
            EXPECT_EQ(storedHeight, photo.width);
            ++turned;
        } else {
            EXPECT_EQ(storedWidth, photo.width);
            EXPECT_EQ(storedHeight, photo.height);
        }
        // a photo, not a blank frame: its brightness varies
        uint8_t lo = 255, hi = 0;
        for (size_t i = 0; i < image.pixels.size(); i += 4 * 97) {
            lo = std::min(lo, image.pixels[i + 1]);
            hi = std::max(hi, image.pixels[i + 1]);
            ASSERT_EQ(image.pixels[i + 3], 255);
        }
        EXPECT_GT(hi - lo, 60);
    }
    EXPECT_EQ(turned, 2);
}

TEST(DemoSet, OutlinesAreReadWholeAndLieInsideTheirPhoto)
{
    for (const DemoPhoto& photo : photos) {
        SCOPED_TRACE(photo.number);
        const qln::ReferenceOutlines read =
            qln::readOutlineFile(annotationPath(photo.number), photo.width, photo.height);
        ASSERT_TRUE(read.complete);
        ASSERT_GE(read.declared, 1);
        ASSERT_LE(read.declared, 96);
        ASSERT_EQ(read.outlines.size(), size_t(read.declared));

        // the file holds exactly the declared outlines and nothing after them
        const std::vector<long long> values = allIntegers(annotationPath(photo.number));
        size_t expected = 1;
        for (const auto& outline : read.outlines) expected += 1 + 2 * outline.size();
        EXPECT_EQ(values.size(), expected);

        double covered = 0.0;
        for (const auto& outline : read.outlines) {
            ASSERT_GE(outline.size(), 3u);
            ASSERT_LE(outline.size(), 100000u);
            int minX = photo.width, maxX = 0, minY = photo.height, maxY = 0;
            for (const qln::Point& p : outline) {
                ASSERT_GE(p.x, 0);
                ASSERT_GE(p.y, 0);
                ASSERT_LE(p.x, photo.width);
                ASSERT_LE(p.y, photo.height);
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y);
                maxY = std::max(maxY, p.y);
            }
            // a tooth, not a sliver or a frame-sized shape
            const double area = polygonArea(outline);
            EXPECT_GT(area, 0.0002 * photo.width * photo.height);
            EXPECT_LT(area, 0.25 * photo.width * photo.height);
            EXPECT_GT(area, 0.3 * double(maxX - minX) * (maxY - minY));
            covered += area;
        }
        // teeth do not overlap much: together they cover less than the photo
        EXPECT_LT(covered, 0.8 * photo.width * photo.height);
    }
}

// Green channel at a point, the brightest channel of enamel in every demo photo.
int greenAt(const qln::Image& image, int x, int y)
{
    return image.pixels[(size_t(y) * image.width + x) * 4 + 1];
}

TEST(DemoSet, OutlinesLieOnTheTeethOfTheUprightPhoto)
{
    // A photo turned the wrong way (orientation 6 taken for 8) keeps its size
    // but no longer puts the teeth under their outlines. Where the platform cannot
    // read the orientation, the turned photos lie on their side and their upright
    // outlines cannot fit: only the others are checked.
    const bool readsOrientation = platformReadsOrientation();
    for (const DemoPhoto& photo : photos) {
        SCOPED_TRACE(photo.number);
        if (!readsOrientation && photo.orientation != 1) continue;
        const qln::Image image = qln::readImage(imagePath(photo.number));
        const qln::ReferenceOutlines read =
            qln::readOutlineFile(annotationPath(photo.number), image.width, image.height);
        ASSERT_FALSE(read.outlines.empty());
        double photoMean = 0.0;
        long samples = 0;
        for (int y = 0; y < image.height; y += 7)
            for (int x = 0; x < image.width; x += 7, ++samples) photoMean += greenAt(image, x, y);
        photoMean /= double(samples);
        int brighter = 0;
        double toothMean = 0.0;
        for (const auto& outline : read.outlines) {
            double cx = 0.0, cy = 0.0;
            for (const qln::Point& p : outline) {
                cx += p.x;
                cy += p.y;
            }
            const int x = std::min(int(cx / outline.size()), image.width - 1);
            const int y = std::min(int(cy / outline.size()), image.height - 1);
            if (greenAt(image, x, y) > photoMean) ++brighter;
            toothMean += greenAt(image, x, y);
        }
        toothMean /= double(read.outlines.size());
        // teeth at the back lie in shadow; most teeth and their average stand out
        EXPECT_GT(toothMean, photoMean * 1.15);
        EXPECT_GE(brighter, int(read.outlines.size()) * 6 / 10);
    }
}

}  // namespace
