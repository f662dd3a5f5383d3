/*
 * Counts the bytes a run and each of its photos are expected to take, and makes threads wait while
 * the sum would pass a limit. The gate only counts and allocates nothing, so each admit needs a
 * later release of the same amount, or other threads may stay blocked.
 */
#include "tools/batch/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/photo_budget.h"
#include "core/photo_check.h"
#include "core/regular_file.h"
#include "tools/batch/system.h"

namespace qln::batch {

uint64_t fixedRunBytes(int threads, int largerNetworks)
{
    return uint64_t(std::max(threads, 1)) * RunMemory::perThreadBytes +
           uint64_t(std::max(largerNetworks, 0)) * RunMemory::largerNetworkBytes;
}

uint64_t photoBudget(const std::filesystem::path& photo)
{
    std::string reason;
    std::FILE* file = openRegularStream(photo, reason);
    if (file == nullptr) return PhotoMemory::workingBytes;
    uint64_t bytes = PhotoMemory::workingBytes;
    try {
        bytes = std::max(bytes, photoMemoryBytes(checkPhotoStructure(file)));
    } catch (const std::exception&) {  // refused: it fails before any decoder sees it
    }
    std::fclose(file);
    return bytes;
}

uint64_t defaultMemoryLimit() { return physicalMemory() / 4 * 3; }

void MemoryGate::admit(uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With a limit of 100 and 60 in use, 40 enters and 41 waits. Without the used_ == 0 case, a
    // request above the limit would wait forever.
    freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= limit_; });
    used_ += bytes;
    peak_ = std::max(peak_, used_);
}

void MemoryGate::release(uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The clamp keeps the unsigned count from wrapping below zero.
        used_ -= std::min(bytes, used_);
    }
    // Waiters ask for different amounts, so all of them recheck: a single one woken might still
    // not fit while another would.
    freed_.notify_all();
}

uint64_t MemoryGate::peak() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

}  // namespace qln::batch
