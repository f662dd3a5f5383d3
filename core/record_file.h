// A record file written line by line straight to disk, such as an export's
// manifest: every line is handed to the system by its own write as soon as it
// is appended, so a process killed at any moment leaves every line appended
// before it. A line that the disk takes only in part (a full disk) is cut off
// again, so the file always ends with a complete line; after the first
// failure nothing more is written and the reason is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qln {

class RecordFile {
public:
    // Creates path, which must not exist (nothing existing is ever opened or
    // truncated). On failure the file is not open and failure() says why.
    explicit RecordFile(std::filesystem::path path);
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    // Closes the file as close() does.
    ~RecordFile();

    // Writes one complete line (its line feed included); false once anything failed.
    bool append(const std::string& line);
    // Makes the lines durable and closes the file; a file that holds no complete
    // line is removed again. False when anything failed since creation.
    bool close();

    bool ok() const { return failure_.empty(); }
    // The system's reason for the first failure ("No space left on device"); empty while ok.
    const std::string& failure() const { return failure_; }
    // Whether the file exists (with every complete line) after a failure.
    bool kept() const { return kept_; }
    // Whether the first failure was a full disk.
    bool diskFull() const { return diskFull_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void fail(int error);

    std::filesystem::path path_;
    intptr_t file_ = -1;  // the descriptor (Linux) or handle (Windows); -1 when not open
    long long length_ = 0;  // bytes of complete lines in the file
    std::string failure_;
    bool kept_ = false;
    bool diskFull_ = false;
};

}  // namespace qln
