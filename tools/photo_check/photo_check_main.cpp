// qln-photo-check FILE_OR_FOLDER...: runs the structure check that every photo
// passes before decoding over the files given (folders searched recursively for
// .jpg, .jpeg and .png), prints each refusal with its reason and, at the end, the
// count of files checked and refused and the largest figures met beside the
// check's limits. Exit 0 when none was refused, 1 otherwise, 2 for wrong use.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/photo_check.h"

namespace fs = std::filesystem;

namespace {

// Paths are gathered and sorted first, then each file is opened and handed to checkPhotoStructure,
// which either returns its figures or throws the reason for refusal. Returned figures feed the
// format counts and the running maxima, while a throw or a failed open only raises the refusal
// count that decides the exit code. The extension test applies to files found inside folders; a
// file named on the command line is checked whatever its name.
bool isPhotoName(const fs::path& path)
{
    std::string extension = path.extension().string();
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a non-ASCII byte can give where char is signed.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

// Each maximum is kept independently, so the figures printed together may come from different
// files.
struct Largest {
    uint64_t segments = 0, scans = 0, metadata = 0, junk = 0, pixels = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: qln-photo-check FILE_OR_FOLDER...\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        // A path that does not exist is no directory, so it joins the list and is later counted as
        // refused when fopen fails.
        if (fs::is_directory(given)) {
            for (const auto& entry : fs::recursive_directory_iterator(given))
                if (entry.is_regular_file() && isPhotoName(entry.path())) files.push_back(entry.path());
        } else {
            files.push_back(given);
        }
    }
    // Directory iteration order is unspecified; sorting keeps the report's order repeatable.
    std::sort(files.begin(), files.end());
    size_t refused = 0, jpegs = 0, pngs = 0, progressive = 0;
    Largest largest;
    for (const fs::path& path : files) {
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        if (file == nullptr) {
            std::cout << path.string() << ": cannot open\n";
            ++refused;
            continue;
        }
        try {
            // A throw here skips every tally below, so a refused file adds to neither the format
            // counts nor the maxima.
            const qln::PhotoStructure found = qln::checkPhotoStructure(file);
            jpegs += found.kind == qln::PhotoKind::jpeg;
            pngs += found.kind == qln::PhotoKind::png;
            progressive += found.progressive;
            largest.segments = std::max<uint64_t>(largest.segments, found.segments);
            largest.scans = std::max<uint64_t>(largest.scans, found.scans);
            largest.metadata = std::max(largest.metadata, found.metadataBytes);
            largest.junk = std::max(largest.junk, found.junkBytes);
            // Widening before multiplying keeps large products exact: 70000 x 70000 is 4900000000,
            // beyond 32 bits.
            largest.pixels = std::max(largest.pixels, uint64_t{found.width} * found.height);
        } catch (const std::exception& error) {
            std::cout << path.string() << ": " << error.what() << "\n";
            ++refused;
        }
        std::fclose(file);
    }
    using Limits = qln::PhotoLimits;
    std::cout << files.size() << " files (" << jpegs << " JPEG, " << progressive << " of them progressive, " << pngs
              << " PNG), " << refused << " refused\n"
              << "largest: " << largest.segments << " chunks or markers (limit " << Limits::maxSegments << "), "
              << largest.scans << " scans (limit " << Limits::maxScans << "), " << largest.metadata
              << " bytes of metadata (limit " << Limits::maxMetadataBytes << "), " << largest.junk
              << " junk bytes (limit " << Limits::maxJunkBytes << "), " << largest.pixels << " pixels\n";
    // A folder without photos refuses nothing and so exits 0.
    return refused == 0 ? 0 : 1;
}
