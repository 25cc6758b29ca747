// In the program: the caps a decoder runs under; trusts nothing the decoder or the file says.
#pragma once

#include "DecoderRecords.h"
#include "ImageReader.h"
#include "MemoryBudget.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>

struct TDecoderLimits {
    // All a decoder holds, its address space and the shared-memory file together: the file
    // can be filled without being mapped, where the address space would not count it.
    uint64_t memoryBytes;
    // CPU time before the file's declared size adds to it.
    unsigned cpuSeconds;
    double cpuSecondsPerMegapixel;
    // Enforced by the program: a decoder still running then is killed.
    std::chrono::milliseconds wallClock;
    double wallSecondsPerMegapixel;
    TWireCaps wire;
    // Largest image the program allocates on the decoder's first word about its size, while
    // the decoder still decodes; larger ones wait for the decoded image.
    uint64_t preallocateBytes;
    // The most pixels of declared work that count for a format with no bound on pixels per
    // byte, whatever the file claims.
    uint64_t declaredPixelsCeiling = uint64_t{128} << 20;
    // All it may hold before it declares its image, and at least that after: the header read
    // of the largest pictures fits (a progressive JPEG's reads all its coefficients), a
    // damaged file whose header asks for gigabytes does not.
    uint64_t undeclaredBytes = uint64_t{1} << 30;
    // How long a decoder that closed its socket has to end.
    std::chrono::milliseconds graceAtEnd = std::chrono::seconds(2);

    // Half the physical memory; 30 s of CPU and 1 s more a megapixel; 60 s in all and 3 s
    // more a megapixel. The slowest loaders decode a few megapixels a second (JPEG 2000),
    // so these stop only what never ends, even on a slow and busy machine.
    static TDecoderLimits Defaults();

    // The declared work that counts, in pixels, for a file of fileBytes in format
    // (FIF_UNKNOWN while it is not known: the most any format could count).
    uint64_t CountedPixels(uint64_t declared, FREE_IMAGE_FORMAT format, uint64_t fileBytes) const;
    // The CPU seconds allowed for an image of so many pixels.
    unsigned CpuSecondsFor(uint64_t pixels) const;
    // The time allowed for an image of so many pixels.
    std::chrono::steady_clock::duration WallClockFor(uint64_t pixels) const;
    // memoryBytes split between the shared file and the address space (SplitMemory).
    TMemoryCaps MemoryCaps() const;
    // What a decoder may hold for a declared image of imageBytes, or before it declares one:
    // what the image needs (MemoryForImage), at least undeclaredBytes, within memoryBytes.
    TMemoryCaps MemoryAllowance(std::optional<uint64_t> imageBytes) const;
    // What a decoder that asks is allowed: the allowance of the image it declared; without
    // one, all the caps for a format that has no header to declare it by, and for one whose
    // header did not declare it no more than before.
    TMemoryCaps GrantedMemory(std::optional<uint64_t> declaredBytes,
                              FREE_IMAGE_FORMAT format) const;
};

// Caps the memory (the shared-memory file it can grow, and its address space) and CPU time
// of process pid, 0 for this one. At cpuSeconds the process
// gets SIGXCPU, and at cpuHardSeconds it is killed. Where the process has a lower hard limit
// already, that one applies. Set once, soft and hard alike: the program cannot raise a
// hard limit later. The decoder gets them from the program before it is given its file.
bool LimitProcess(pid_t pid, TMemoryCaps memory, unsigned cpuSeconds, unsigned cpuHardSeconds);
// Lets process pid hold allowance now, within the caps LimitProcess set: its soft limits, which
// the program may raise up to those caps later, and the process itself never (the filter).
bool SetMemoryAllowance(pid_t pid, TMemoryCaps allowance);
