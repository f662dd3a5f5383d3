// qln-decode: the photo decoder of this build, for comparing the two systems' builds.
//   qln-decode PHOTO OUT.png     decodes PHOTO with readImage (orientation applied) and
//                                writes its pixels losslessly as a new PNG
//   qln-decode --compare A B     reads two pictures and prints how far their pixels differ
//                                (or that their sizes differ)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/path_text.h"

namespace {

int compare(const qln::Image& a, const qln::Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        std::printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
        return 0;
    }
    size_t differing = 0, offByOne = 0;
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;  // alpha is 255 in every decoded JPEG
        const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        if (d != 0) ++differing;
        if (d == 1) ++offByOne;
        if (d > worst) worst = d;
        total += d;
    }
    const double channels = double(a.pixels.size()) / 4 * 3;
    std::printf("channels=%.0f differing=%zu (%.3f %%) off_by_one=%zu max=%d mean=%.4f\n", channels, differing,
                100.0 * differing / channels, offByOne, worst, total / channels);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "--compare")
            return compare(qln::readImage(qln::pathFromUtf8(args[1])), qln::readImage(qln::pathFromUtf8(args[2])));
        if (args.size() == 2) {
            qln::writeImage(qln::pathFromUtf8(args[1]), qln::readImage(qln::pathFromUtf8(args[0])), false, 100);
            return 0;
        }
        std::fprintf(stderr, "usage: qln-decode PHOTO OUT.png | qln-decode --compare A B\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qln-decode: %s\n", error.what());
        return 1;
    }
}
