// One quillon-batch run: every photo recognised (or its rectangles segmented)
// and exported exactly as the desktop program's export writes it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/export_files.h"
#include "model/network.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/boxes_file.h"
#include "tools/batch/coco.h"
#include "tools/batch/doubt.h"
#include "tools/batch/memory_budget.h"

namespace qln::batch {

// What happened to one photo; status is one of "ok", "no teeth",
// "unreadable", "model unavailable", "write errors".
struct PhotoOutcome {
    std::string status;
    int teeth = 0;
    int files = 0;
    int errors = 0;
    std::string message;  // one line naming the photo when something failed
    bool annotated = false;  // read and recognised: the annotation file lists it
    CocoPhoto coco;          // its size and, with --coco, its written objects
    bool folderMade = false; // its folder exists in the run folder
    bool overview = false;   // overview.jpg was written into its folder
    bool diskFull = false;   // a write failed for want of room on the disk
    bool skipped = false;    // not read: the disk had filled up before its turn
    std::string note;     // one line naming the photo about boxes that were not used
    PhotoSignals signals;    // of its objects, once recognised
};

// A failed photo: anything but "ok" and "no teeth".
bool isFailure(const PhotoOutcome& outcome);

// Rectangles for one photo, in file order.
using PhotoBoxes = std::vector<Rect>;

// Assigns each box line to the photo it names (as given on the command line,
// or by absolute path). Throws std::invalid_argument "LINE: ..." for a line
// naming no photo of the run.
std::vector<PhotoBoxes> assignBoxes(const std::vector<BoxLine>& lines, const std::vector<Photo>& photos);

// The objects of one photo: the automatic proposals of the segmentation model,
// or, when boxes is given, one rectangle after another as the rectangle tool
// adds them (clipping, the 4-pixel minimum, protected neighbours, 96 objects).
// With rectangleNetwork, each proposal is then refined by it (refineProposals).
// Ids are given from 1 in list order. Once a photo holds 96 objects no further
// box is segmented; their number goes to unusedBoxes when given.
std::vector<Tooth> findTeeth(const Image& photo, const Network& network, const PhotoBoxes* boxes, bool hardTooth,
                             const Network* rectangleNetwork = nullptr, size_t* unusedBoxes = nullptr);

// Reads, recognises and exports one photo into runFolder / folderName.
PhotoOutcome processPhoto(const Photo& photo, const std::string& folderName,
                          const std::filesystem::path& runFolder, const Network& network,
                          const PhotoBoxes* boxes, const Options& options, const Network* rectangleNetwork = nullptr);

// Adds the annotation entry of every object whose picture the export wrote.
void recordWrittenObjects(const ExportReport& report, const std::vector<Tooth>& teeth, CocoPhoto& photo);

// The lower-case SHA-256 of each network file the run used, empty for a folder
// whose network it did not use (tooth-roi/ without --boxes or --refine).
struct NetworkDigests {
    std::string seg;  // tooth-seg/
    std::string roi;  // tooth-roi/
};

// batch.csv: header and one line per photo, fields quoted where needed. The last
// two columns, tooth_seg_sha256 and tooth_roi_sha256, repeat on every line the
// digests of the network files that made it.
std::string batchCsv(const std::vector<Photo>& photos, const std::vector<PhotoOutcome>& outcomes,
                     const NetworkDigests& digests);
std::string batchCsvHeader();
std::string batchCsvLine(const Photo& photo, const PhotoOutcome& outcome, const NetworkDigests& digests);

// Every photo needs a few tens of megabytes of pixels. Served from the heap and
// kept there, the buffers are reused photo after photo; mapped and unmapped each
// time, the kernel's page zeroing and TLB shootdowns serialise the worker threads.
// Call once, before the first photo.
void keepPhotoBuffersOnHeap();

// Runs processPhoto over every photo on threads; progress(done) is called
// after each photo from the worker that finished it, serialised by the caller.
// Once a photo's write finds the disk full, the photos not yet begun are not
// read: each is a failed photo marked skipped.
// With gate, each photo is first admitted with its photoBudget and released
// when done, so that the photos in progress never take more than its limit.
std::vector<PhotoOutcome> processAll(const std::vector<Photo>& photos, const std::vector<std::string>& folderNames,
                                     const std::filesystem::path& runFolder, const Network& network,
                                     const std::vector<PhotoBoxes>* boxes, const Options& options, int threads,
                                     const std::function<void(size_t index, const PhotoOutcome&)>& progress,
                                     const Network* rectangleNetwork = nullptr, MemoryGate* gate = nullptr);

}  // namespace qln::batch
