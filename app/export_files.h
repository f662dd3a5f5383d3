// Writing one photo's objects as separate picture files plus manifest.csv into
// a new time-stamped folder. Independent of any window so that the desktop
// program and the batch tools produce byte-identical exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/types.h"

namespace qln {

// Local wall-clock time with milliseconds, as used in the export folder name.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// How every object of one export is cut and written.
struct ExportSettings {
    bool jpeg = false;           // JPEG on a flat background, else PNG with transparency
    uint8_t background = 255;    // grey level used for all three colour bytes (JPEG only)
    int marginPercent = 5;       // 0 .. 50
    int quality = 95;            // JPEG quality 70 .. 100
};

// The outcome for one exported object, in the order of the objects.
struct ExportedFile {
    int32_t id = 0;
    std::string file;            // file name without folder
    bool written = false;
};

// What one export did. Nothing is ever silently lost: every exported object
// has an entry, and a manifest that could not be written completely says so.
struct ExportReport {
    std::filesystem::path folder;
    int written = 0;
    int failed = 0;
    bool manifestWritten = false;
    std::string manifestFailure;  // the system's reason when the manifest is not complete
    bool manifestKept = false;    // an incomplete manifest still holds its complete lines
    std::string pictureFailure;   // why the first picture that failed was not written
    bool diskFull = false;        // a picture or the manifest failed for want of room on the disk
    std::vector<ExportedFile> files;
};

// The current local time of this machine.
LocalTime localTimeNow();

// "dental-YYYYMMDD-HHMMSS-mmm" for the given time.
std::string exportFolderName(const LocalTime& time);

// An object takes part in an export when it is included and not empty.
bool isExported(const Tooth& tooth);

// Two exported objects carry the same nonzero FDI number.
bool hasDuplicateFdi(const std::vector<Tooth>& teeth);

// "tooth-FDI-<fdi>" or "tooth-T<id, 3 digits>", then ".jpg" or ".png".
std::string exportFileName(const Tooth& tooth, bool jpeg);

// The manifest's first bytes: UTF-8 byte-order mark and the header line with its LF.
std::string manifestHeader();

// One manifest line (LF-terminated) for an exported object and the outcome of its write.
std::string manifestLine(const Tooth& tooth, const std::string& file, bool written);

// Clamps a margin to 0 .. 50 and a JPEG quality to 70 .. 100.
int clampMargin(int percent);
int clampQuality(int quality);

// Creates parent / exportFolderName(time) (only that last level) and returns it.
// Throws std::runtime_error "Output already exists" when it exists, or
// "cannot create export folder (<the system's reason>)" when creation fails otherwise.
std::filesystem::path createExportFolder(const std::filesystem::path& parent, const LocalTime& time);

// Writes manifest.csv and one picture per exported object into an existing,
// fresh folder. A failed crop or write is counted and recorded in the manifest
// with status "error"; the remaining objects are still written. Never replaces
// a file. The pictures are written in batches of up to `together` objects (at
// least 1): a batch's pictures are made durable and named together, and only
// then get their manifest lines, in the objects' order, so that a line only
// ever names a picture that is complete on disk and a picture that failed has
// neither its file nor an "ok" line. With 1, each line is in the file before
// the next picture is begun. A manifest the disk fails keeps every complete
// line (a line cut short is cut off) and nothing after it, and the pictures stay.
ExportReport writeExport(const Image& image, const std::vector<Tooth>& teeth,
                         const ExportSettings& settings, const std::filesystem::path& folder,
                         size_t together = 1);

// createExportFolder followed by writeExport.
ExportReport exportTeeth(const Image& image, const std::vector<Tooth>& teeth,
                         const ExportSettings& settings, const std::filesystem::path& parent,
                         const LocalTime& time);

}  // namespace qln
