#include "tools/batch/run_file.h"

#include <string>
#include <system_error>

#include "core/commit_file.h"
#include "core/error_text.h"
#include "core/record_file.h"
#include "tools/batch/coco.h"
#include "tools/batch/review_page.h"

namespace qln::batch {
namespace {

// The partial files a run may write path through: path + ".partial", then
// path + ".2.partial" and on. A partial file left by a run that was killed,
// or one that another run is writing, only moves the next run on to the next
// name; it never stops it.
constexpr int partialNames = 100;

std::filesystem::path partialOf(const std::filesystem::path& path, int count)
{
    std::filesystem::path partial = path;
    if (count > 1) {
        partial += ".";
        partial += std::to_string(count);
    }
    partial += ".partial";
    return partial;
}

bool entryExists(const std::filesystem::path& path, std::string& reason)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        reason = qln::errorText(error);
        return true;
    }
    if (!error && status.type() != std::filesystem::file_type::not_found) {
        reason = "it already exists";
        return true;
    }
    return false;
}

// Creates path (never opening an existing entry), writes bytes and flushes them to
// disk; false with the reason when any step fails, and no file is left then.
bool writeNewFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    RecordFile file(path);
    if (file.ok()) {
        file.append(bytes);
        file.close();
    }
    // Asked only after close(), so that a failure while writing or closing counts as well as one
    // while opening.
    if (file.ok()) return true;
    reason = file.failure();
    std::error_code ignored;
    // An error of the removal itself is dropped, which keeps the first failure as the reason.
    if (file.kept()) std::filesystem::remove(path, ignored);
    return false;
}

// Whether the folder takes a new file at path: tried by creating it; the probe holds
// no line, so closing it removes it again.
bool canCreateFile(const std::filesystem::path& path, std::string& reason)
{
    RecordFile probe(path);
    if (!probe.ok()) {
        reason = "cannot create a file there (" + probe.failure() + ")";
        return false;
    }
    probe.close();
    return true;
}

}  // namespace

bool canCreateRunFile(const std::filesystem::path& path, std::string& reason)
{
    if (entryExists(path, reason)) return false;
    // A file without a name shows that the folder takes new files, and leaves no trace.
    if (canWriteWithoutPartialFile(path.has_parent_path() ? path.parent_path() : std::filesystem::path(".")))
        return true;
    for (int count = 1; count <= partialNames; ++count) {
        const std::filesystem::path partial = partialOf(path, count);
        if (entryExists(partial, reason)) {
            if (reason != "it already exists") return false;  // the folder cannot be searched
            continue;
        }
        return canCreateFile(partial, reason);
    }
    reason = "its partial files " + partialOf(path, 1).filename().string() + " to " +
             partialOf(path, partialNames).filename().string() + " all exist";
    return false;
}

bool writeRunFile(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    if (entryExists(path, reason)) return false;
    switch (writeWithoutPartialFile(path, bytes, reason)) {
    case DirectWrite::written: return true;
    case DirectWrite::failed: return false;
    case DirectWrite::unsupported: break;  // through a partial file
    }
    std::filesystem::path partial;
    for (int count = 1; partial.empty(); ++count) {
        if (count > partialNames) {
            reason = "its partial files " + partialOf(path, 1).filename().string() + " to " +
                     partialOf(path, partialNames).filename().string() + " all exist";
            return false;
        }
        const std::filesystem::path candidate = partialOf(path, count);
        if (entryExists(candidate, reason)) {
            if (reason != "it already exists") return false;
            continue;
        }
        // Another run may claim the same name in between: then it is taken, and the next one tried.
        if (writeNewFileDurably(candidate, bytes, reason)) partial = candidate;
        else if (!entryExists(candidate, reason)) return false;
    }
    if (!commitNoReplace(partial, path)) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        reason = std::make_error_code(std::errc::file_exists).message();
        return false;
    }
    return true;
}

bool writeRunFiles(const Options& options, const std::filesystem::path& runFolder, const std::vector<Photo>& photos,
                   const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes,
                   const std::vector<CocoNetwork>& networks, std::ostream& errors)
{
    bool written = true;
    std::string reason;
    if (!options.coco.empty()) {
        std::vector<const CocoPhoto*> entries;
        for (const PhotoOutcome& outcome : outcomes) entries.push_back(outcome.annotated ? &outcome.coco : nullptr);
        if (!writeRunFile(options.coco, cocoJson(entries, networks), reason)) {
            errors << "quillon-batch: " << options.coco.string() << ": cannot write (" << reason << ")\n";
            written = false;
        }
    }
    if (options.review) {
        const std::filesystem::path page = runFolder / "review.html";
        const std::string text =
            reviewPage(runFolder.filename().string(), runFolder.string(), photos, folderNames, outcomes);
        if (!writeRunFile(page, text, reason)) {
            errors << "quillon-batch: " << page.string() << ": cannot write (" << reason << ")\n";
            written = false;
        }
    }
    return written;
}

}  // namespace qln::batch
