// In the program: replaces the process's malloc, free, calloc and realloc (LargeBlocks.h).
#include "LargeBlocks.h"
#include "FreshBlocks.h"
#include "InterposedCalls.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)

TLargeBlockScope::TLargeBlockScope() = default;
TLargeBlockScope::~TLargeBlockScope() = default;
bool TLargeBlockScope::IsLargeBlock(const void*) {
    return false;
}
std::optional<std::span<std::byte>> MapIntoLargeBlock(std::byte*, std::size_t, int, std::uint64_t) {
    return std::span<std::byte>();
}

#else

namespace {

constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t PageSize = 4096;
// Where a block starts in its mapping. No block of the C library's lies there: its
// pointers sit 16 bytes into a page, or inside a heap past its headers, so a pointer is
// looked up only when it has this offset from a huge-page boundary.
constexpr std::uintptr_t BlockOffset = LargeBlockOffset;
constexpr std::size_t MaxBlocks = 1024;

struct TBlock {
    std::byte* data;
    std::size_t size;
    std::size_t mapped; // from data - BlockOffset, a whole number of pages
};

// Constant-initialised, so usable by allocations made before main.
struct TRegistry {
    std::mutex lock;
    TBlock blocks[MaxBlocks] = {};
    std::size_t count = 0;
};
TRegistry registry;

__attribute__((tls_model("initial-exec"))) thread_local int scopeDepth = 0;

bool MayBeOurs(const void* block) {
    return (reinterpret_cast<std::uintptr_t>(block) & (HugePage - 1)) == BlockOffset;
}

// The entry of block, with the lock held; none when it is not one of ours.
TBlock* Find(const void* block) {
    for (std::size_t i = 0; i < registry.count; ++i)
        if (registry.blocks[i].data == block)
            return &registry.blocks[i];
    return nullptr;
}

void* MapBlock(std::size_t size) {
    if (size > SIZE_MAX / 2)
        return nullptr;
    const std::size_t mapped = (size + BlockOffset + PageSize - 1) & ~(PageSize - 1);
    // Room to start on a huge-page boundary, which the kernel needs to give huge pages.
    const std::size_t reserved = mapped + HugePage;
    void* address =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t aligned = (start + HugePage - 1) & ~(HugePage - 1);
    if (aligned > start)
        munmap(address, aligned - start);
    if (const std::uintptr_t end = start + reserved; end > aligned + mapped)
        munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
    auto* base = reinterpret_cast<std::byte*>(aligned);
    // Quietly nothing where the kernel keeps huge pages off.
    madvise(base, mapped, MADV_HUGEPAGE);

    std::lock_guard guard(registry.lock);
    if (registry.count == MaxBlocks) {
        munmap(base, mapped);
        return nullptr;
    }
    registry.blocks[registry.count++] = {base + BlockOffset, size, mapped};
    MarkFresh(base + BlockOffset, size);
    return base + BlockOffset;
}

// Unmaps block when it is one of ours.
bool UnmapBlock(void* block) {
    if (!MayBeOurs(block))
        return false;
    TBlock found{};
    {
        std::lock_guard guard(registry.lock);
        TBlock* entry = Find(block);
        if (!entry)
            return false;
        found = *entry;
        *entry = registry.blocks[--registry.count];
    }
    munmap(found.data - BlockOffset, found.mapped);
    return true;
}

// Size of block when it is one of ours, else 0.
std::size_t LargeSize(const void* block) {
    if (!MayBeOurs(block))
        return 0;
    std::lock_guard guard(registry.lock);
    const TBlock* entry = Find(block);
    return entry ? entry->size : 0;
}

// Whether [begin, end) lies within one of our mappings, with the lock held.
bool InsideABlock(std::uintptr_t begin, std::uintptr_t end) {
    for (std::size_t i = 0; i < registry.count; ++i) {
        const auto start = reinterpret_cast<std::uintptr_t>(registry.blocks[i].data) - BlockOffset;
        if (begin >= start && end <= start + registry.blocks[i].mapped)
            return true;
    }
    return false;
}

} // namespace

TLargeBlockScope::TLargeBlockScope() {
    ++scopeDepth;
}

TLargeBlockScope::~TLargeBlockScope() {
    --scopeDepth;
    // What the scope's caller does with its blocks next is no allocation's zero-filling.
    ForgetFresh();
}

bool TLargeBlockScope::IsLargeBlock(const void* block) {
    return LargeSize(block) > 0;
}

std::optional<std::span<std::byte>> MapIntoLargeBlock(std::byte* data, std::size_t size, int fd,
                                                      std::uint64_t offset) {
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    if (size > UINTPTR_MAX - address || ((address - offset) & (PageSize - 1)) != 0)
        return std::span<std::byte>();
    const std::uintptr_t begin = (address + PageSize - 1) & ~(PageSize - 1);
    const std::uintptr_t end = (address + size) & ~(PageSize - 1);
    if (end <= begin)
        return std::span<std::byte>();
    std::lock_guard guard(registry.lock);
    if (!InsideABlock(begin, end))
        return std::span<std::byte>();
    auto* const first = reinterpret_cast<std::byte*>(begin);
    void* mapped = mmap(first, end - begin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                        static_cast<off_t>(offset + (begin - address)));
    if (mapped != MAP_FAILED)
        return std::span(first, end - begin);
    // A fixed mapping that fails may have taken the old pages with it: fresh ones, to copy
    // into as if nothing had been tried.
    mapped = mmap(first, end - begin, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    madvise(first, end - begin, MADV_HUGEPAGE);
    return std::span<std::byte>();
}

namespace {

// The calls of the C library it stands in front of.
struct TMappedBlocks {
    static void* Allocate(std::size_t size) {
        return scopeDepth > 0 && size >= TLargeBlockScope::MinBlock ? MapBlock(size) : nullptr;
    }
    static std::size_t SizeOf(void* block) { return LargeSize(block); }
    static bool Release(void* block) { return UnmapBlock(block); }
    static void* FromLibrary(void* block, std::size_t) { return block; }
};

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return InterposedMalloc<TMappedBlocks>(size);
}

void free(void* block) noexcept {
    InterposedFree<TMappedBlocks>(block);
}

void* calloc(size_t count, size_t size) noexcept {
    return InterposedCalloc<TMappedBlocks>(count, size);
}

void* realloc(void* block, size_t size) noexcept {
    return InterposedRealloc<TMappedBlocks>(block, size);
}

size_t malloc_usable_size(void* block) noexcept {
    if (const std::size_t large = block ? LargeSize(block) : 0)
        return large;
    // The C library exports its own only under this name, which this one takes.
    using TUsableSize = size_t (*)(void*);
    static const auto libraryUsableSize =
        reinterpret_cast<TUsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    return block && libraryUsableSize ? libraryUsableSize(block) : 0;
}

} // extern "C"

#endif
