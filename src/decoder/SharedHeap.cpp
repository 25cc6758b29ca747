#include "SharedHeap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)

void StartSharedHeap(int) {}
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

// The C library's allocator, which the functions below stand in front of.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

constexpr size_t MinSharedBlock = size_t{4} << 20;
constexpr size_t PageSize = 4096;
constexpr size_t MaxBlocks = 64;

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
};
THeap heap;

// Passes on what the C library gave, remembering a refusal.
void* Noted(void* block, size_t size) {
    if (!block && size > 0)
        heap.ranOut = true;
    return block;
}

void* AllocateShared(size_t size) {
    if (size > SIZE_MAX - PageSize)
        return nullptr;
    size = (size + PageSize - 1) & ~(PageSize - 1);
    std::lock_guard guard(heap.lock);
    if (heap.fd < 0)
        return nullptr;
    // A freed block is reused whole; its pages were given back, so it reads as zeros.
    for (size_t i = 0; i < heap.count; ++i) {
        TBlock& block = heap.blocks[i];
        if (!block.used && block.size >= size) {
            block.used = true;
            ++heap.used;
            return block.data;
        }
    }
    if (heap.count == MaxBlocks || ftruncate(heap.fd, static_cast<off_t>(heap.end + size)) != 0)
        return nullptr;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, heap.fd,
                      static_cast<off_t>(heap.end));
    if (data == MAP_FAILED)
        return nullptr;
    // Refused (older kernels) it only leaves the pages to be faulted one by one.
    madvise(data, size, MADV_POPULATE_WRITE);
    heap.blocks[heap.count++] = {static_cast<std::byte*>(data), size, heap.end, true};
    heap.end += size;
    ++heap.used;
    return data;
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
              static_cast<off_t>(block->offset), static_cast<off_t>(block->size));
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

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    if (size >= MinSharedBlock)
        if (void* data = AllocateShared(size))
            return data;
    return Noted(__libc_malloc(size), size);
}

void free(void* block) noexcept {
    if (block && !FreeShared(block))
        __libc_free(block);
}

void* calloc(size_t count, size_t size) noexcept {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (total >= MinSharedBlock)
        if (void* data = AllocateShared(total))
            return data;
    return Noted(__libc_calloc(count, size), total);
}

void* realloc(void* block, size_t size) noexcept {
    const size_t shared = block ? SharedSize(block) : 0;
    if (shared == 0)
        return block ? Noted(__libc_realloc(block, size), size) : malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (size <= shared)
        return block;
    void* moved = malloc(size);
    if (moved) {
        std::memcpy(moved, block, shared);
        free(block);
    }
    return moved;
}

} // extern "C"

void StartSharedHeap(int fd) {
    std::lock_guard guard(heap.lock);
    heap.fd = fd;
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
