// Pictures written as one batch: each is encoded into its partial file as it is
// added, and commit() then makes all of them durable and gives them their names
// together, with one sync of each folder instead of one per picture. On Linux
// the writeback of every partial file is started as soon as it is encoded, so
// that the syncs of the commit find the data on its way and the file system can
// take the new files into one journal commit. Where the file system allows, a
// picture's file has no name at all until commit() links it under its own, so
// that a process killed in between leaves nothing (no partial file) behind.
//
// The guarantees are those of writeImage, picture by picture: a partial or torn
// file never carries a final name, nothing existing is replaced, and a picture
// that commit() reports as written is complete on disk under its name, the name
// included. A picture that fails leaves nothing behind; pictures added and not
// committed are removed again when the batch ends.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/types.h"

namespace qln {

class PictureBatch {
public:
    PictureBatch() = default;
    PictureBatch(const PictureBatch&) = delete;
    PictureBatch& operator=(const PictureBatch&) = delete;
    // Removes the partial file of every picture added and not committed.
    ~PictureBatch();

    // Encodes image as writeImage does into a file without a name in path's folder,
    // or into path + ".partial" where the file system has none, and keeps it for the
    // commit. Throws what writeImage throws for a refused name or a failed
    // encoding ("Output already exists", "Windows imaging codec error"), having
    // left nothing behind; the batch is then as it was.
    void add(const std::filesystem::path& path, const Image& image, bool jpeg, int quality);

    // Pictures added since the last commit.
    size_t size() const { return pending_.size(); }

    // Makes every added picture durable and gives it its name, then makes the
    // names durable. One outcome per picture in the order added: null when the
    // picture is on disk under its name, else what writeImage would have thrown
    // ("Windows imaging codec error" with the system's reason when its data could
    // not be made durable, "Cannot commit image file" when its name is taken or
    // could not be made durable). A failed picture leaves neither a partial file
    // nor its name behind. The batch is empty afterwards.
    std::vector<std::exception_ptr> commit();

private:
    struct Pending {
        std::filesystem::path path;
        std::filesystem::path partial;  // empty for a file without a name (Linux)
        intptr_t file = -1;  // the open partial file's descriptor (Linux); -1 when closed
        uint64_t device = 0;  // the partial file's identity, to take back only this file
        uint64_t inode = 0;
    };
    std::vector<Pending> pending_;
};

}  // namespace qln
