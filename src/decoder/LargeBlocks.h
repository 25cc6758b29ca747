#pragma once

#include <cstddef>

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
