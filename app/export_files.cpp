/*
 * Turns the included, non-empty objects into picture files plus a CSV manifest in a newly created
 * folder. Each object is cropped and queued in a picture batch; when the batch is committed, its
 * outcomes are matched back to the objects and one manifest line is written for each. A failed
 * picture is recorded in the report and the export goes on with the next. File names come from the
 * FDI number or the id, so FDI numbers must be unique among the exported objects before writing
 * starts.
 */
#include "app/export_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/crop.h"
#include "core/error_text.h"
#include "core/file_system.h"
#include "core/image_io.h"
#include "core/picture_batch.h"
#include "core/record_file.h"

namespace qln {

LocalTime localTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const std::tm parts = localCalendarTime(seconds);
    LocalTime time;
    time.year = parts.tm_year + 1900;
    time.month = parts.tm_mon + 1;
    time.day = parts.tm_mday;
    time.hour = parts.tm_hour;
    time.minute = parts.tm_min;
    time.second = parts.tm_sec;
    // The remainder is negative for a clock before the epoch, so -250 becomes 750 and the value
    // stays within 0 to 999.
    time.millisecond = static_cast<int>(millis < 0 ? millis + 1000 : millis);
    return time;
}

// Zero-padded fields from year down to millisecond make the folder names sort by time.
std::string exportFolderName(const LocalTime& time)
{
    char name[64];
    std::snprintf(name, sizeof name, "dental-%04d%02d%02d-%02d%02d%02d-%03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.millisecond);
    return name;
}

bool isExported(const Tooth& tooth) { return tooth.included && !isEmpty(tooth); }

// Objects left out of the export may share a number, and 0, meaning no number, may repeat.
bool hasDuplicateFdi(const std::vector<Tooth>& teeth)
{
    std::unordered_set<int32_t> seen;
    for (const Tooth& tooth : teeth) {
        if (!isExported(tooth) || tooth.fdi == 0) continue;
        if (!seen.insert(tooth.fdi).second) return true;
    }
    return false;
}

// The FDI number takes precedence over the id: number 21 gives "tooth-FDI-21.png", while id 7
// without a number gives "tooth-T007.png".
std::string exportFileName(const Tooth& tooth, bool jpeg)
{
    char stem[32];
    if (tooth.fdi != 0)
        std::snprintf(stem, sizeof stem, "FDI-%d", tooth.fdi);
    else
        std::snprintf(stem, sizeof stem, "T%03d", tooth.id);
    return std::string("tooth-") + stem + (jpeg ? ".jpg" : ".png");
}

// Starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding. The
// column order must match manifestLine().
std::string manifestHeader()
{
    return "\xEF\xBB\xBF"
           "object_id,fdi,reviewed,source,confidence,x,y,width,height,file,status\n";
}

// Unknown values leave their column empty, so the column count stays the same. The file name needs
// no quoting, since exportFileName() produces no commas or quotes.
std::string manifestLine(const Tooth& tooth, const std::string& file, bool written)
{
    std::string line = std::to_string(tooth.id);
    line += ',';
    if (tooth.fdi != 0) line += std::to_string(tooth.fdi);
    line += tooth.reviewed ? ",1," : ",0,";
    line += tooth.automatic ? "automatic," : "manual,";
    // Formatted without the C library's locale: a desktop shell may switch the
    // process to a locale whose decimal separator is a comma.
    if (std::isfinite(tooth.confidence) && tooth.confidence >= 0.0f) {
        // Large enough for the largest float, 39 digits before the point and 6 after, so the
        // conversion cannot run out of room. A confidence of 0.5 is written as 0.500000.
        char digits[64];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(tooth.confidence),
                                       std::chars_format::fixed, 6);
        line.append(digits, end.ptr);
    }
    for (const int32_t value : {tooth.box.x, tooth.box.y, tooth.box.width, tooth.box.height}) {
        line += ',';
        line += std::to_string(value);
    }
    line += ',';
    line += file;
    line += written ? ",ok\n" : ",error\n";
    return line;
}

int clampMargin(int percent) { return std::clamp(percent, 0, 50); }

int clampQuality(int quality) { return std::clamp(quality, 70, 100); }

// Creates one level only, so the parent must exist. Throws if the folder cannot be created or is
// already there, which keeps two exports from mixing their files.
std::filesystem::path createExportFolder(const std::filesystem::path& parent, const LocalTime& time)
{
    const std::filesystem::path folder = parent / exportFolderName(time);
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder;
    // create_directory returns false without an error when the directory already exists.
    if (!error) throw std::runtime_error("Output already exists");
    throw std::runtime_error("cannot create export folder (" + qln::errorText(error) + ")");
}

namespace {

// The first failed picture's reason, and whether the disk was full, for the report.
void noteFailure(ExportReport& report, const std::exception_ptr& failure)
{
    // An exception_ptr can only be examined by throwing it again. The first reason is kept,
    // whereas diskFull is set by any failure that reports a full disk.
    try {
        std::rethrow_exception(failure);
    } catch (const SystemFailure& system) {
        report.diskFull = report.diskFull || isDiskFull(system.code);
        if (report.pictureFailure.empty()) report.pictureFailure = errorText(system.code);
    } catch (const std::exception& other) {
        if (report.pictureFailure.empty()) report.pictureFailure = failureText(other);
    } catch (...) {
        if (report.pictureFailure.empty()) report.pictureFailure = "unknown failure";
    }
}

}  // namespace

ExportReport writeExport(const Image& image, const std::vector<Tooth>& teeth,
                         const ExportSettings& settings, const std::filesystem::path& folder,
                         size_t together)
{
    together = std::max<size_t>(together, 1);
    ExportReport report;
    report.folder = folder;
    const int margin = clampMargin(settings.marginPercent);
    const int quality = clampQuality(settings.quality);
    const std::array<uint8_t, 3> background{settings.background, settings.background, settings.background};

    // Each line reaches the file as soon as its picture is on disk under its name
    // (or has failed), so that an interrupted export still lists every picture it
    // finished; a disk that fails the manifest leaves its complete lines.
    RecordFile manifest(folder / "manifest.csv");
    manifest.append(manifestHeader());

    // The objects of the current batch, in order; those whose crop or encoding
    // already failed wait for their line with the others.
    struct Waiting {
        // Points into the caller's list, which must stay unchanged until the export returns.
        const Tooth* tooth;
        ExportedFile entry;
        bool added;  // in the picture batch, its outcome known only after the commit
    };
    std::vector<Waiting> waiting;
    waiting.reserve(std::min(together, teeth.size()));
    PictureBatch pictures;
    const auto finishBatch = [&] {
        const std::vector<std::exception_ptr> failures = pictures.commit();
        size_t next = 0;
        for (Waiting& object : waiting) {
            if (object.added) {
                // The commit has one outcome for each added picture, in the order of adding. If
                // the second of three objects failed to crop, outcomes 0 and 1 belong to the first
                // and third, so next advances only for added ones.
                const std::exception_ptr& failure = failures[next++];
                object.entry.written = failure == nullptr;
                if (failure) noteFailure(report, failure);
            }
            ++(object.entry.written ? report.written : report.failed);
            manifest.append(manifestLine(*object.tooth, object.entry.file, object.entry.written));
            // Moved last, because the manifest line above still needs the file name.
            report.files.push_back(std::move(object.entry));
        }
        waiting.clear();
    };

    for (const Tooth& tooth : teeth) {
        if (!isExported(tooth)) continue;
        Waiting object{&tooth, {}, false};
        object.entry.id = tooth.id;
        object.entry.file = exportFileName(tooth, settings.jpeg);
        try {
            const Image cut = crop(image, tooth, margin, settings.jpeg, background);
            pictures.add(folder / object.entry.file, cut, settings.jpeg, quality);
            // Reached only if neither the crop nor the queuing threw; otherwise the object must
            // not claim an outcome from the commit.
            object.added = true;
        } catch (...) {
            noteFailure(report, std::current_exception());
        }
        waiting.push_back(std::move(object));
        if (waiting.size() >= together) finishBatch();
    }
    // Writes the remainder: with 10 objects in batches of 4, the last 2 are still waiting here.
    finishBatch();

    // Closed before its failure details are read, so that an error on closing is reported too.
    report.manifestWritten = manifest.close();
    report.manifestFailure = manifest.failure();
    report.manifestKept = manifest.kept();
    report.diskFull = report.diskFull || manifest.diskFull();
    return report;
}

// A folder that cannot be created throws from here before any picture is made.
ExportReport exportTeeth(const Image& image, const std::vector<Tooth>& teeth,
                         const ExportSettings& settings, const std::filesystem::path& parent,
                         const LocalTime& time)
{
    return writeExport(image, teeth, settings, createExportFolder(parent, time));
}

}  // namespace qln
