#include "SharedHeap.h"
#include "InterposedCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)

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

// The large block a thread was last given, as big as it was asked for, until its first
// memset: it reads as zeros.
struct TFreshBlock {
    const std::byte* data;
    size_t size;
};
thread_local TFreshBlock fresh{nullptr, 0};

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
            fresh = {block.data, requested};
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
    // Refused (older kernels) it only leaves the pages to be faulted one by one.
    madvise(data, populated, MADV_POPULATE_WRITE);
    std::byte* const start = static_cast<std::byte*>(data) + BlockOffset;
    heap.blocks[heap.count++] = {start, size - BlockOffset, heap.end + BlockOffset, true};
    heap.end += size;
    ++heap.used;
    fresh = {start, requested};
    return start;
}

// The C library's memset, once the program's constructors have found it.
using TMemset = void* (*)(void*, int, size_t);
TMemset libraryMemset = nullptr;

__attribute__((constructor(101))) void FindLibraryMemset() {
    libraryMemset = reinterpret_cast<TMemset>(dlsym(RTLD_NEXT, "memset"));
}

// For calls made before the constructor above; a plain loop, which the compiler must not
// turn back into a call of memset.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* SlowMemset(void* s, int c,
                                                                               size_t n) {
    auto* bytes = static_cast<volatile unsigned char*>(s);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(c);
    return s;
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
    // It holds the old bytes now: a memset that clears it must be done.
    static void Copied(void* block) {
        if (fresh.data == block)
            fresh = {nullptr, 0};
    }
};

} // namespace

extern "C" {

// FreeImage zero-fills every image it allocates, right after allocating it: a block just
// made from the shared file reads as zeros already, and filling it would fault in every
// page of a claimed image before the loader reads a byte of it (a 150-byte file that
// claims 3.6 GB then takes seconds and gigabytes to fail). So the first memset of a thread
// after it got a shared block, if it zeroes that whole block, is skipped. Any other memset
// is done, and ends the block's freshness whatever it writes, as does realloc's copy. The
// skip trusts that nothing else writes a fresh block before that memset, as FreeImage
// writes only the aligned allocation's header, within the 64 bytes before the pixels.
void* memset(void* s, int c, size_t n) noexcept {
    if (fresh.data && n >= MinSharedBlock) {
        const auto* begin = static_cast<const std::byte*>(s);
        const bool wholeFreshBlock = c == 0 && begin >= fresh.data && begin - fresh.data < 64 &&
                                     static_cast<size_t>(begin - fresh.data) + n <= fresh.size &&
                                     static_cast<size_t>(begin - fresh.data) + n + 64 >= fresh.size;
        const bool insideFreshBlock = begin >= fresh.data && begin < fresh.data + fresh.size;
        if (insideFreshBlock)
            fresh = {nullptr, 0};
        if (wholeFreshBlock)
            return s;
    }
    return libraryMemset ? libraryMemset(s, c, n) : SlowMemset(s, c, n);
}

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
