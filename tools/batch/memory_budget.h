// The memory of a whole run kept under one limit: a photo is admitted to a
// thread only while the photos already being processed leave room for it, and
// waits otherwise. No photo fails for want of room: one larger than the whole
// limit runs when it is the only photo in progress.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace qln::batch {

// What a run holds whatever its photos: each thread's network maps, and the
// weights of each larger network, loaded once.
struct RunMemory {
    static constexpr uint64_t perThreadBytes = 7u << 20;
    static constexpr uint64_t largerNetworkBytes = 17u << 20;
};

// The fixed part of a run of threads threads using largerNetworks larger networks.
uint64_t fixedRunBytes(int threads, int largerNetworks);

// The memory a photo is admitted with: photoMemoryBytes of its structure, or
// PhotoMemory::workingBytes when the check refuses it or it cannot be opened
// (it then fails before anything is decoded).
uint64_t photoBudget(const std::filesystem::path& photo);

// The default limit: three quarters of the machine's physical memory.
uint64_t defaultMemoryLimit();

class MemoryGate {
public:
    explicit MemoryGate(uint64_t limit) : limit_(limit) {}
    // Waits until bytes fit beside those admitted (or nothing is admitted), then takes them.
    void admit(uint64_t bytes);
    void release(uint64_t bytes);
    // The largest sum admitted at once.
    uint64_t peak() const;

private:
    uint64_t limit_;
    uint64_t used_ = 0;
    uint64_t peak_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace qln::batch
