// Any bytes handed to the photo decoder either decode into a consistent image
// within the pixel limit or raise one of its three errors (or run out of
// memory); nothing else may happen. A JPEG never comes back with transparency.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "core/image_io.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzFile file("photo", data, size);
    const bool jpeg = size >= 3 && std::memcmp(data, "\xFF\xD8\xFF", 3) == 0;
    try {
        const qln::Image image = qln::readImage(file.path);
        const size_t expected = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
        if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) std::abort();
        if (static_cast<int64_t>(image.width) * image.height > 48'000'000) std::abort();
        if (jpeg)
            for (size_t i = 3; i < image.pixels.size(); i += 4)
                if (image.pixels[i] != 255) std::abort();
    } catch (const std::bad_alloc&) {
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        if (text != "Windows imaging codec error" && text != "Only JPG/PNG are supported" &&
            text != "Image exceeds pixel limit")
            std::abort();
    }
    return 0;
}
