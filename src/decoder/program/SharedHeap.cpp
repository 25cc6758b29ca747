#include "SharedHeap.h"
#include "FreshBlocks.h"
#include "InterposedCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)

void StartPopulating() {}
void StartSharedHeap(int, uint64_t) {}
void StopSharedHeap() {}
std::optional<uint64_t> SharedHeapOffset(const void*, uint64_t) {
    return std::nullopt;
}
uint64_t SharedHeapEnd() {
    return 0;
}
namespace {
bool ranOut = false;
}
void NoteOutOfMemory() {
    ranOut = true;
}
bool SharedHeapRanOut() {
    return ranOut;
}

#else

namespace {

constexpr size_t MinSharedBlock = size_t{4} << 20;
constexpr size_t PageSize = 4096;
constexpr size_t MaxBlocks = 64;
constexpr size_t BlockOffset = LargeBlockOffset;

// data and offset are where the caller's bytes start, in memory and in the file; the
// block's pages begin BlockOffset before.
struct TBlock {
    std::byte* data;
    size_t size;
    uint64_t offset;
    bool used;
};

// Constant-initialised, so usable by allocations made before main.
struct THeap {
    std::mutex lock;
    int fd = -1;
    uint64_t end = 0;
    TBlock blocks[MaxBlocks] = {};
    size_t count = 0;
    std::atomic<size_t> used{0};
    std::atomic<bool> ranOut{false};
    // Bytes of new blocks still to be faulted in when made.
    uint64_t populateBudget = 0;
};
THeap heap;

// Faults in the pages of a new block beside the thread that asked for it, which goes on
// meanwhile: where the kernel gives shared memory no huge pages, faulting in an image costs
// a third as long as decoding a JPEG into it. One block at a time; the thread is started
// outside any allocation, as starting it allocates, and ahead, as starting it takes longer
// than a small image's whole load.
struct TPopulator {
    std::mutex lock;
    std::condition_variable wake;
    void* data = nullptr;
    size_t size = 0;
    bool started = false;
};
// Never destroyed: its thread may wait on it while the process exits.
TPopulator& populator = *new TPopulator;
// Faulted in so much at a time.
constexpr size_t PopulateStep = size_t{2} << 20;
constexpr size_t PopulatorStack = size_t{64} << 10;

void* Populate(void*) {
    std::unique_lock guard(populator.lock);
    for (;;) {
        populator.wake.wait(guard, [] { return populator.data != nullptr; });
        void* const data = populator.data;
        const size_t size = populator.size;
        guard.unlock();
        // From the end: FreeImage keeps rows bottom-up and most loaders decode from the top,
        // so the caller's writes start there, and this keeps ahead of them.
        // Refused (older kernels) it only leaves the pages to be faulted one by one.
        for (size_t end = size; end > 0;) {
            const size_t begin = end > PopulateStep ? end - PopulateStep : 0;
            madvise(static_cast<std::byte*>(data) + begin, end - begin, MADV_POPULATE_WRITE);
            end = begin;
        }
        guard.lock();
        populator.data = nullptr;
    }
}

// Has the populator fault in [data, data + size), or faults it in now when it is busy.
void FaultIn(void* data, size_t size) {
    {
        std::lock_guard guard(populator.lock);
        if (populator.started && !populator.data) {
            populator.data = data;
            populator.size = size;
            populator.wake.notify_one();
            return;
        }
    }
    madvise(data, size, MADV_POPULATE_WRITE);
}

// Passes on what the C library gave, remembering a refusal.
void* Noted(void* block, size_t size) {
    if (!block && size > 0)
        heap.ranOut = true;
    return block;
}

void* AllocateShared(size_t requested) {
    if (requested > SIZE_MAX - PageSize - BlockOffset)
        return nullptr;
    const size_t size = (requested + BlockOffset + PageSize - 1) & ~(PageSize - 1);
    std::lock_guard guard(heap.lock);
    if (heap.fd < 0)
        return nullptr;
    // A freed block is reused whole; its pages were given back, so it reads as zeros.
    for (size_t i = 0; i < heap.count; ++i) {
        TBlock& block = heap.blocks[i];
        if (!block.used && block.size >= requested) {
            block.used = true;
            ++heap.used;
            MarkFresh(block.data, requested);
            return block.data;
        }
    }
    if (heap.count == MaxBlocks || ftruncate(heap.fd, static_cast<off_t>(heap.end + size)) != 0)
        return nullptr;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, heap.fd,
                      static_cast<off_t>(heap.end));
    if (data == MAP_FAILED)
        return nullptr;
    // Faulted in whole, up to what the file could fill (the rest as written): one call
    // costs far less than a fault a page, but a block larger than the file could ever fill
    // is a claim that the load will not bear out.
    const uint64_t populated = std::min<uint64_t>(size, heap.populateBudget);
    heap.populateBudget -= populated;
    if (populated > 0)
        FaultIn(data, populated);
    std::byte* const start = static_cast<std::byte*>(data) + BlockOffset;
    heap.blocks[heap.count++] = {start, size - BlockOffset, heap.end + BlockOffset, true};
    heap.end += size;
    ++heap.used;
    MarkFresh(start, requested);
    return start;
}

// The shared block that starts at data, with the lock held.
TBlock* FindBlock(const void* data) {
    for (size_t i = 0; i < heap.count; ++i)
        if (heap.blocks[i].used && heap.blocks[i].data == data)
            return &heap.blocks[i];
    return nullptr;
}

bool FreeShared(void* data) {
    if (heap.used == 0)
        return false;
    std::lock_guard guard(heap.lock);
    TBlock* block = FindBlock(data);
    if (!block)
        return false;
    fallocate(heap.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(block->offset - BlockOffset),
              static_cast<off_t>(block->size + BlockOffset));
    block->used = false;
    --heap.used;
    return true;
}

// Size of the shared block at data, or 0 when data is not one.
size_t SharedSize(void* data) {
    if (heap.used == 0)
        return 0;
    std::lock_guard guard(heap.lock);
    const TBlock* block = FindBlock(data);
    return block ? block->size : 0;
}

// The calls of the C library it stands in front of.
struct TSharedBlocks {
    static void* Allocate(size_t size) {
        return size >= MinSharedBlock ? AllocateShared(size) : nullptr;
    }
    static size_t SizeOf(void* block) { return SharedSize(block); }
    static bool Release(void* block) { return FreeShared(block); }
    static void* FromLibrary(void* block, size_t size) { return Noted(block, size); }
};

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return InterposedMalloc<TSharedBlocks>(size);
}

void free(void* block) noexcept {
    InterposedFree<TSharedBlocks>(block);
}

void* calloc(size_t count, size_t size) noexcept {
    return InterposedCalloc<TSharedBlocks>(count, size);
}

void* realloc(void* block, size_t size) noexcept {
    return InterposedRealloc<TSharedBlocks>(block, size);
}

} // extern "C"

void StartPopulating() {
    std::lock_guard guard(populator.lock);
    if (populator.started)
        return;
    // A small stack: the address space is the decoder's memory cap, and this thread only
    // waits and advises.
    pthread_attr_t attributes;
    pthread_t thread;
    populator.started = pthread_attr_init(&attributes) == 0 &&
                        pthread_attr_setstacksize(&attributes, PopulatorStack) == 0 &&
                        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                        pthread_create(&thread, &attributes, Populate, nullptr) == 0;
    pthread_attr_destroy(&attributes);
}

void StartSharedHeap(int fd, uint64_t populateBytes) {
    std::lock_guard guard(heap.lock);
    heap.fd = fd;
    heap.populateBudget = populateBytes;
}

void StopSharedHeap() {
    std::lock_guard guard(heap.lock);
    heap.fd = -1;
}

std::optional<uint64_t> SharedHeapOffset(const void* data, uint64_t size) {
    std::lock_guard guard(heap.lock);
    const auto* begin = static_cast<const std::byte*>(data);
    for (size_t i = 0; i < heap.count; ++i) {
        const TBlock& block = heap.blocks[i];
        if (block.used && begin >= block.data && size <= block.size &&
            static_cast<size_t>(begin - block.data) <= block.size - size)
            return block.offset + static_cast<uint64_t>(begin - block.data);
    }
    return std::nullopt;
}

uint64_t SharedHeapEnd() {
    std::lock_guard guard(heap.lock);
    return heap.end;
}

void NoteOutOfMemory() {
    heap.ranOut = true;
}

bool SharedHeapRanOut() {
    return heap.ranOut;
}

#endif
