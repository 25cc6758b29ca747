// Test process; runs the decoder's shared heap, built as in the decoder, on a memory file
// of its own. shared_heap_probe CASE: exits 0 when the case holds, 1 when its bytes are
// wrong, 2 when the block did not come from the shared heap.
#include "SharedHeap.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>

namespace {

constexpr size_t MiB = size_t{1} << 20;

// memset as the libraries call it, which the compiler must neither write out inline nor
// drop as overwritten.
void* (*volatile const librariesMemset)(void*, int, size_t) = std::memset;

bool AllZero(const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 3;
    const int fd = memfd_create("shared-heap-probe", MFD_CLOEXEC);
    if (fd < 0)
        return 3;
    StartSharedHeap(fd, 64 * MiB);
    const std::string_view name = argv[1];
    if (name == "grown-then-cleared") {
        // A buffer written, grown into a fresh block, then cleared whole.
        auto* bytes = static_cast<unsigned char*>(std::malloc(8 * MiB));
        if (!bytes)
            return 3;
        std::memset(bytes, 0xAB, 8 * MiB);
        bytes = static_cast<unsigned char*>(std::realloc(bytes, 16 * MiB));
        if (!bytes || !SharedHeapOffset(bytes, 16 * MiB))
            return 2;
        std::memset(bytes, 0, 16 * MiB);
        return AllZero(bytes, 16 * MiB) ? 0 : 1;
    }
    if (name == "written-in-part-then-cleared") {
        // A new block, a row of it written, then cleared whole.
        auto* bytes = static_cast<unsigned char*>(std::malloc(16 * MiB));
        if (!bytes || !SharedHeapOffset(bytes, 16 * MiB))
            return 2;
        librariesMemset(bytes + 8 * MiB, 0xAB, 4096);
        librariesMemset(bytes, 0, 16 * MiB);
        return AllZero(bytes, 16 * MiB) ? 0 : 1;
    }
    return 3;
}
