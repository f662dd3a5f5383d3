// COCO instance annotations of a whole run: one image entry per photo that was
// read, one annotation per object whose picture was written, each mask as
// run-length encoding over the whole photo in column-major order, its runs
// written in the compressed string form of COCO results files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace qln::batch {

// One written object, ready for the annotation list.
struct CocoObject {
    Rect box{};                     // in photo pixels
    uint64_t area = 0;              // set pixels
    std::vector<uint32_t> counts;   // alternating runs of unset and set pixels, unset first
    bool scored = false;            // automatic objects carry their confidence as the score
    float score = 0;
    int32_t fdi = 0;                // 0: no FDI number
};

// One photo of the run as the annotation file lists it.
struct CocoPhoto {
    std::string fileName;           // as given on the command line
    int32_t width = 0;              // as oriented
    int32_t height = 0;
    std::vector<CocoObject> objects;
};

// One network file the run used, as the annotation file's info record names it.
struct CocoNetwork {
    std::string folder;  // "tooth-seg" or "tooth-roi"
    std::string file;    // "network.bin" or "model.bin"
    std::string sha256;  // lower-case digest of the loaded bytes
};

// The object's mask over a width x height photo, runs counted down each column
// from the left column to the right one.
CocoObject cocoObject(const Tooth& tooth, int32_t width, int32_t height);

// The runs in COCO's compressed string form: each run from the fourth on less
// the run two before it, every value then written five bits at a time, least
// significant first, as the characters '0' + (bits | 0x20 while more follow); a
// value ends when the rest is its sign extension (bit 0x10 of the last group).
// The string holds '0' to 'o', backslash included.
std::string compressedCounts(const std::vector<uint32_t>& counts);

// The whole annotation file. Image ids are the photos' positions on the command
// line from 1 (entries = nullptr for a photo that is not listed: it could not be
// read, or the model failed on it); annotation ids count from 1 in photo order.
// The info record lists the network files of the run in the order given.
std::string cocoJson(const std::vector<const CocoPhoto*>& entries, const std::vector<CocoNetwork>& networks);

}  // namespace qln::batch
