// In the program and in the decoder alike: the C library's own allocator, for the
// allocators that stand in front of it.
#pragma once

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

// Where the large blocks of those allocators start within their first page: the same in the
// decoder's shared heap and in the program's large blocks, so that an image's pixels lie at
// the same place within a page on both sides and the program can map the decoder's pages
// rather than copy them.
inline constexpr size_t LargeBlockOffset = 64;
