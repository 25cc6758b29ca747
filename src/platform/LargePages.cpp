#include "LargePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace LargePages {

namespace {

std::size_t PageBytes() {
    static const auto bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

std::size_t RoundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

} // namespace

void* Map(std::size_t bytes) {
    const std::size_t length = RoundUp(bytes, PageBytes());
    if (length == 0 || length > SIZE_MAX - kHugePageBytes) {
        return nullptr;
    }
    // The kernel places a mapping on 4 KiB boundaries only: a larger one is trimmed at both
    // ends to the 2 MiB boundary, so that every whole huge page inside it can be one.
    const std::size_t reserved = length + kHugePageBytes - PageBytes();
    void* mapped =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = RoundUp(start, kHugePageBytes);
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    const std::size_t tail = start + reserved - (aligned + length);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Advice only: a kernel without huge pages or without populate says no, and the memory
    // is then faulted in as it is first written.
    ::madvise(block, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(block, length, MADV_POPULATE_WRITE);
#endif
    return block;
}

void Unmap(void* block, std::size_t bytes) {
    if (block) {
        ::munmap(block, RoundUp(bytes, PageBytes()));
    }
}

void Advise(void* data, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = RoundUp(start, PageBytes());
    const std::uintptr_t end = (start + bytes) / PageBytes() * PageBytes();
    if (data && bytes >= kHugePageBytes && end > first) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

} // namespace LargePages
