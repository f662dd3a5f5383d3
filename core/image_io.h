// Reading photos and writing exported pictures.
#pragma once

#include <filesystem>

#include "core/types.h"

namespace qln {

// Decodes a JPEG or PNG (type taken from the content) into straight BGRA,
// EXIF orientation applied. Throws std::runtime_error "Only JPG/PNG are supported",
// "Image exceeds pixel limit" or "Windows imaging codec error".
Image readImage(const std::filesystem::path& path);

// Writes PNG (with alpha) or JPEG (alpha dropped, quality 70..100) through
// path + ".partial", committed by a rename that never replaces an existing file.
// On failure no partial file created by the call remains.
void writeImage(const std::filesystem::path& path, const Image& image, bool jpeg, int quality);

}  // namespace qln
