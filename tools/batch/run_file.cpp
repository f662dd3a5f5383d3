#include "tools/batch/run_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/commit_file.h"
#include "tools/batch/coco.h"
#include "tools/batch/review_page.h"

namespace qln::batch {
namespace {

std::filesystem::path partialOf(const std::filesystem::path& path)
{
    std::filesystem::path partial = path;
    partial += ".partial";
    return partial;
}

bool entryExists(const std::filesystem::path& path, std::string& reason)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        reason = error.message();
        return true;
    }
    if (!error && status.type() != std::filesystem::file_type::not_found) {
        reason = "it already exists";
        return true;
    }
    return false;
}

std::string errnoText(int code) { return std::generic_category().message(code); }

}  // namespace

bool canCreateRunFile(const std::filesystem::path& path, std::string& reason)
{
    const std::filesystem::path partial = partialOf(path);
    if (entryExists(path, reason) || entryExists(partial, reason)) return false;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot create a file there (" + errnoText(errno) + ")";
        return false;
    }
    ::close(fd);
    ::unlink(partial.c_str());
    return true;
}

bool writeRunFile(const std::filesystem::path& path, const std::string& bytes, std::string& reason)
{
    const std::filesystem::path partial = partialOf(path);
    if (entryExists(path, reason) || entryExists(partial, reason)) return false;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && !commitNoReplace(partial, path)) {
        failure = errno;
        if (failure == 0) failure = EEXIST;
    }
    if (failure != 0) {
        ::unlink(partial.c_str());
        reason = errnoText(failure);
        return false;
    }
    return true;
}

bool writeRunFiles(const Options& options, const std::filesystem::path& runFolder, const std::vector<Photo>& photos,
                   const std::vector<std::string>& folderNames, const std::vector<PhotoOutcome>& outcomes,
                   std::ostream& errors)
{
    bool written = true;
    std::string reason;
    if (!options.coco.empty()) {
        std::vector<const CocoPhoto*> entries;
        for (const PhotoOutcome& outcome : outcomes) entries.push_back(outcome.annotated ? &outcome.coco : nullptr);
        if (!writeRunFile(options.coco, cocoJson(entries), reason)) {
            errors << "quillon-batch: " << options.coco.string() << ": cannot write (" << reason << ")\n";
            written = false;
        }
    }
    if (options.review) {
        const std::filesystem::path page = runFolder / "review.html";
        if (!writeRunFile(page, reviewPage(runFolder.filename().string(), photos, folderNames, outcomes), reason)) {
            errors << "quillon-batch: " << page.string() << ": cannot write (" << reason << ")\n";
            written = false;
        }
    }
    return written;
}

}  // namespace qln::batch
