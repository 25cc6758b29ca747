// Test processes that play a decoder taken over by its file; trusts nothing: all the memory
// such a decoder can take.
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Fills the shared-memory file fd by writing it, which no mapping counts, until refused.
inline void FillByWriting(int fd) {
    static const char page[4096] = {1};
    for (off_t at = 0; pwrite(fd, page, sizeof page, at) == sizeof page; at += sizeof page) {
    }
}

// Touches private memory until none is given; how much it touched.
inline uint64_t TouchUntilRefused() {
    constexpr size_t Chunk = size_t{1} << 20;
    uint64_t touched = 0;
    for (;;) {
        void* chunk =
            mmap(nullptr, Chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (chunk == MAP_FAILED)
            return touched;
        std::memset(chunk, 1, Chunk);
        touched += Chunk;
    }
}
