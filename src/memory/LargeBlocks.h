// In the program: replaces the process's malloc, free, calloc and realloc, so that large
// blocks made in a TLargeBlockScope are mappings of their own in huge pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// While one lives on a thread, each large block that thread allocates (a FreeImage image
// above all: FreeImage allocates and zeroes it with malloc) comes from an anonymous mapping
// of its own, advised into huge pages. The first touch of a 100 MB image then costs about
// fifty faults instead of twenty-five thousand, which is most of what a large open or copy
// costs on a machine where each fault is dear. The block is unmapped when freed, by
// whoever frees it, so FreeImage_Unload and every other owner work as ever.
//
// Smaller blocks, and blocks allocated without a scope, come from the C library as before.
// Builds whose sanitizer owns the allocator leave every block to it.
class TLargeBlockScope {
public:
    TLargeBlockScope();
    ~TLargeBlockScope();
    TLargeBlockScope(const TLargeBlockScope&) = delete;
    TLargeBlockScope& operator=(const TLargeBlockScope&) = delete;

    // Blocks of at least this size are large.
    static constexpr std::size_t MinBlock = std::size_t{4} << 20;

    // Whether block, returned by malloc, is one of these mappings.
    static bool IsLargeBlock(const void* block);
};

// Puts the pages of the file fd, from offset on, in place of the bytes at data of a large
// block, copy-on-write: the block's whole pages within [data, data + size) then read the
// file's pages, nothing is copied, and they go when the block is freed. Only where data and
// offset lie at the same place within a page. Gives the bytes mapped, which may be none;
// the caller copies the rest. Gives nothing when the mapping failed and left the block's
// bytes there unusable, so that the block must be given up.
std::optional<std::span<std::byte>> MapIntoLargeBlock(std::byte* data, std::size_t size, int fd,
                                                      std::uint64_t offset);
