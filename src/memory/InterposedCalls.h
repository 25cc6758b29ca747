// In the program and in the decoder alike: the C library's allocation calls in front of an
// allocator of large blocks of their own, what the program's large blocks and the decoder's
// shared heap have in common. TBlocks gives:
//   static void* Allocate(size_t size);  one of its blocks, or nullptr for the C library's
//   static size_t SizeOf(void* block);   the size of one of its blocks; 0 for any other
//   static bool Release(void* block);    frees one of its blocks; false for any other
//   static void* FromLibrary(void* block, size_t size);  passes on what the C library gave
// A block of their own is fresh when given (FreshBlocks.h).
#pragma once

#include "FreshBlocks.h"
#include "LibcAllocator.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

template <class TBlocks> void* InterposedMalloc(size_t size) {
    if (void* block = TBlocks::Allocate(size))
        return block;
    return TBlocks::FromLibrary(__libc_malloc(size), size);
}

template <class TBlocks> void InterposedFree(void* block) {
    if (block && !TBlocks::Release(block))
        __libc_free(block);
}

template <class TBlocks> void* InterposedCalloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    // A block of their own reads as zeros; its caller will not clear it, but write it.
    if (void* block = TBlocks::Allocate(total)) {
        EndFresh(block);
        return block;
    }
    return TBlocks::FromLibrary(__libc_calloc(count, size), total);
}

template <class TBlocks> void* InterposedRealloc(void* block, size_t size) {
    const size_t large = block ? TBlocks::SizeOf(block) : 0;
    if (large == 0)
        return block ? TBlocks::FromLibrary(__libc_realloc(block, size), size)
                     : InterposedMalloc<TBlocks>(size);
    if (size == 0) {
        InterposedFree<TBlocks>(block);
        return nullptr;
    }
    if (size <= large)
        return block;
    void* moved = InterposedMalloc<TBlocks>(size);
    if (moved) {
        std::memcpy(moved, block, large);
        EndFresh(moved);
        InterposedFree<TBlocks>(block);
    }
    return moved;
}
