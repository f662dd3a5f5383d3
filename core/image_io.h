// Reading photos and writing exported pictures.
#pragma once

#include <filesystem>

#include "core/types.h"

namespace qln {

// Decodes a JPEG or PNG (type taken from the content) into straight BGRA,
// EXIF orientation applied. Throws std::runtime_error "Only JPG/PNG are supported",
// "Image exceeds pixel limit", "Windows imaging codec error", a reason of the
// structure check, or the system's reason when the system refuses to open a
// regular file ("Permission denied"); a missing file or a folder is a codec error.
Image readImage(const std::filesystem::path& path);

// A photo decoded for a small picture of it: the JPEG decoder reduces it by 2, 4
// or 8 as far as both sides stay at least minSide (a PNG, and a JPEG the decoder
// cannot reduce, comes whole). width and height are those of the photo itself,
// orientation applied; the limits and errors are those of readImage.
struct ReducedImage {
    Image image;
    int32_t width = 0;
    int32_t height = 0;
};
ReducedImage readImageReduced(const std::filesystem::path& path, int32_t minSide);

// Writes PNG (with alpha) or JPEG (alpha dropped, 4:2:0, quality 70..100) through
// path + ".partial" (on Linux through a file without a name where the file system
// allows, so that a killed process leaves nothing behind), flushed to disk and
// committed by a rename or link that never replaces an existing entry. Throws
// std::runtime_error "Output already exists" (target or partial file present, both
// left alone), "Windows imaging codec error" (creating, encoding or writing failed;
// a SystemFailure carrying the system's error where the system refused the file or
// a write: no room, no permission) or "Cannot commit image file"; a failed
// existence query throws its std::filesystem::filesystem_error. On failure no
// file created by the call remains and any existing target is untouched.
void writeImage(const std::filesystem::path& path, const Image& image, bool jpeg, int quality);

}  // namespace qln
