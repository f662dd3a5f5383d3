// Any bytes handed to the structure check either pass within every bound the
// check promises or are refused with one of its texts; nothing else may happen,
// and the same bytes always give the same outcome. The decoder's seeds are its
// seeds (scripts/fuzz).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/photo_check.h"

namespace {

// Runs the structure check on the input through an in-memory stream and keeps what came of it: the
// error text, or the structure found when that text is empty. The fuzz entry point tests a refusal
// against the known texts and a pass against the limits and the file's signature. It then runs the
// same bytes again and compares the two outcomes.
struct Outcome {
    std::string error;
    qln::PhotoStructure found;
};

Outcome run(const uint8_t* data, size_t size)
{
    Outcome outcome;
    // fmemopen takes a non-const pointer, but a stream opened with "rb" only reads, so the
    // fuzzer's buffer stays unchanged.
    std::FILE* file = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) std::abort();
    try {
        outcome.found = qln::checkPhotoStructure(file);
    } catch (const std::runtime_error& error) {
        // Other exception types are not caught and end the process as a finding.
        outcome.error = error.what();
    }
    std::fclose(file);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    const Outcome outcome = run(data, size);
    using Limits = qln::PhotoLimits;
    if (!outcome.error.empty()) {
        const std::string& text = outcome.error;
        if (text != "Windows imaging codec error" && text != "Image exceeds pixel limit" &&
            text != "Too many chunks or markers" && text != "Too much metadata" && text != "Too many scans" &&
            text != "Too much junk data")
            std::abort();
    } else {
        const qln::PhotoStructure& found = outcome.found;
        // The size is tested first so that memcmp stays inside short inputs.
        const bool jpeg = size >= 3 && std::memcmp(data, "\xFF\xD8\xFF", 3) == 0;
        const bool png = size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0;
        if (found.kind != (jpeg ? qln::PhotoKind::jpeg : png ? qln::PhotoKind::png : qln::PhotoKind::other))
            std::abort();
        if (found.kind != qln::PhotoKind::other) {
            // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 and pass the
            // limit.
            if (found.width == 0 || found.height == 0 || found.width > Limits::maxSide ||
                found.height > Limits::maxSide || uint64_t{found.width} * found.height > Limits::maxPixels)
                std::abort();
            if (found.segments > Limits::maxSegments || found.scans > Limits::maxScans ||
                found.metadataBytes > Limits::maxMetadataBytes || found.junkBytes > Limits::maxJunkBytes)
                std::abort();
            if (found.kind == qln::PhotoKind::jpeg && found.scans == 0) std::abort();
        }
        // A JPEG segment's 16-bit length counts its own two bytes, leaving 65535 - 2 = 65533 for
        // the payload. The explicit 6 keeps both zero bytes in the compared string.
        if (!found.exif.empty() && (found.kind != qln::PhotoKind::jpeg || found.exif.size() > 65533 ||
                                    found.exif.compare(0, 6, std::string("Exif\0\0", 6)) != 0))
            std::abort();
    }
    const Outcome again = run(data, size);
    if (again.error != outcome.error || again.found.exif != outcome.found.exif ||
        again.found.segments != outcome.found.segments)
        std::abort();
    return 0;
}
