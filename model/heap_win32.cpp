// The program's operator new and delete on Windows, keeping freed large blocks for reuse.
//
// The Windows heap hands every block above about 512 KiB straight back to the system
// when it is freed, so the inference engine's per-run tensors (up to a few MiB each)
// were mapped, zero-filled page by page and unmapped again on every run: a
// prediction took 2.4 times as long as on Linux, whose allocator keeps such blocks.
// Freed blocks of 256 KiB to 64 MiB are kept here, at most 32 of them and 128 MiB
// in all, and handed out again for a request of exactly their size (the engine asks
// for the same sizes on every run). Everything else goes to malloc and free as usual.
//
// Being part of qln_model, this replaces the C++ runtime's operator new in every
// program linked with the engine: the linker takes the first definition it finds,
// and the project's libraries come before the runtime on the command line.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr size_t smallestKept = size_t{256} << 10;
constexpr size_t largestKept = size_t{64} << 20;
constexpr size_t keptBytesAtMost = size_t{128} << 20;
constexpr int keptBlocksAtMost = 32;

struct KeptBlock {
    void* pointer;
    size_t size;
};

struct BlockCache {
    std::mutex lock;
    KeptBlock blocks[keptBlocksAtMost];
    int count = 0;
    size_t bytes = 0;

    void* take(size_t size)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < count; ++i)
            if (blocks[i].size == size) {
                void* pointer = blocks[i].pointer;
                blocks[i] = blocks[--count];
                bytes -= size;
                return pointer;
            }
        return nullptr;
    }

    bool keep(void* pointer, size_t size)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (count == keptBlocksAtMost || bytes + size > keptBytesAtMost) return false;
        blocks[count++] = {pointer, size};
        bytes += size;
        return true;
    }
};

// Constructed on first use and never destroyed: operator delete may run during the
// destruction of other static objects at exit.
BlockCache& cache()
{
    alignas(BlockCache) static unsigned char storage[sizeof(BlockCache)];
    static BlockCache* instance = new (storage) BlockCache;
    return *instance;
}

bool keptSize(size_t size) { return size >= smallestKept && size <= largestKept; }

}  // namespace

void* operator new(size_t size)
{
    if (size == 0) size = 1;
    // A kept block's size is what _msize reports, the size it was asked for.
    if (keptSize(size))
        if (void* pointer = cache().take(size)) return pointer;
    for (;;) {
        if (void* pointer = std::malloc(size)) return pointer;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* pointer) noexcept
{
    if (pointer == nullptr) return;
    const size_t size = _msize(pointer);
    if (keptSize(size) && cache().keep(pointer, size)) return;
    std::free(pointer);
}

void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete(pointer); }

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
