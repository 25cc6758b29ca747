// Decoder process: readies it while it waits for its file, so that the open pays nothing for it.
#include "WarmUp.h"

#include "CmykConversion.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <link.h>
#include <sys/mman.h>

namespace {

// Maps the code and constants of the program and its libraries now, in one call each,
// rather than a page fault at a time during the first load; done while waiting, it costs
// the open nothing.
void MapCodeAhead() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
                    continue;
                const uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~uintptr_t{4095};
                const uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
                madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
            }
            return 0;
        },
        nullptr);
}

// The stack a load uses, touched now: a fresh process pays a fault for each page it first
// touches, which on some virtual machines costs more than decoding a small image.
constexpr size_t WarmStackBytes = size_t{256} << 10;

__attribute__((noinline)) void WarmStack() {
    std::byte stack[WarmStackBytes];
    for (size_t i = 0; i < WarmStackBytes; i += 4096)
        stack[i] = std::byte{0};
    // The writes must happen though nothing reads them.
    asm volatile("" : : "r"(stack) : "memory");
}

// Detects and loads a tiny image of each of the commonest formats, made here, so that the
// first pass through that code, which costs several times a later one, is not the user's.
void WarmCommonLoads() {
    const TFreeImagePtr sample(FreeImage_Allocate(16, 16, 24));
    if (!sample)
        return;
    for (const FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_JPEG}) {
        FIMEMORY* memory = FreeImage_OpenMemory();
        if (!memory)
            return;
        if (FreeImage_SaveToMemory(format, sample.get(), memory, 0)) {
            FreeImage_SeekMemory(memory, 0, SEEK_SET);
            const FREE_IMAGE_FORMAT detected = FreeImage_GetFileTypeFromMemory(memory, 0);
            for (const int flags : {FIF_LOAD_NOPIXELS, 0}) {
                FreeImage_SeekMemory(memory, 0, SEEK_SET);
                FreeImage_Unload(FreeImage_LoadFromMemory(detected, memory, flags));
            }
        }
        FreeImage_CloseMemory(memory);
    }
}

} // namespace

// Everything the decoder will need from the file system is read here: once locked down it
// sees none. LibRaw converts a TIFF's dates with mktime, on every file with a TIFF
// signature. Without TZ, glibc opens /etc/localtime on the first call and stats it on each
// later one; naming that file reads it once, and later calls see TZ unchanged and touch no
// file.
void PreloadFiles() {
    setenv("TZ", ":/etc/localtime", 1);
    tzset();
    LoadStandardCmykProfile();
}

// Done while the decoder waits, all this costs the open nothing. The allocator's settings
// stay as they are: a loader that reads past the end of a large block must still meet
// unmapped memory there, and stop.
void WarmUp() {
    MapCodeAhead();
    WarmStack();
    WarmCommonLoads();
}
