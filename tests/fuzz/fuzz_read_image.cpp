// Any bytes handed to the photo decoder either decode into a consistent image
// or raise one of its errors; nothing else may happen.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/image_io.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzFile file("photo", data, size);
    try {
        const qln::Image image = qln::readImage(file.path);
        const size_t expected = static_cast<size_t>(image.width) * image.height * 4;
        if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
