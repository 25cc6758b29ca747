// In the program and in the decoder alike: memset in front of the C library's, for fresh blocks.
#include "FreshBlocks.h"

#include <cstdint>
#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)

void MarkFresh(const void*, size_t) {}
void EndFresh(const void*) {}
void ForgetFresh() {}

#else

namespace {

// Where the bytes the caller zeroes may begin, after its allocation's own header.
constexpr size_t HeaderRoom = 64;

struct TFreshBlock {
    const std::byte* data;
    size_t size;
};
__attribute__((tls_model("initial-exec"))) thread_local TFreshBlock fresh{nullptr, 0};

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

} // namespace

void MarkFresh(const void* data, size_t size) {
    fresh = {static_cast<const std::byte*>(data), size};
}

void EndFresh(const void* data) {
    if (fresh.data == data)
        fresh = {nullptr, 0};
}

void ForgetFresh() {
    fresh = {nullptr, 0};
}

extern "C" void* memset(void* s, int c, size_t n) noexcept {
    if (fresh.data) {
        const auto* begin = static_cast<const std::byte*>(s);
        const auto at = static_cast<uintptr_t>(begin - fresh.data);
        if (begin >= fresh.data && at < fresh.size) {
            const bool wholeBlock = c == 0 && at < HeaderRoom && at + n <= fresh.size &&
                                    at + n + HeaderRoom >= fresh.size;
            fresh = {nullptr, 0};
            if (wholeBlock)
                return s;
        }
    }
    return libraryMemset ? libraryMemset(s, c, n) : SlowMemset(s, c, n);
}

#endif
