// In the program: the caps a decoder runs under; trusts nothing the decoder or the file says.
#pragma once

#include "WireReader.h"

#include <chrono>
#include <cstdint>
#include <sys/types.h>

struct TDecoderLimits {
    // Address space of the decoder; also caps the shared memory it can fill.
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
};

// Caps the memory (address space, and so the shared-memory file it can grow) and CPU time
// of process pid, 0 for this one. At cpuSeconds the process gets SIGXCPU, and at
// cpuHardSeconds it is killed; the soft limit may later be moved up to the hard one. Where
// the process has a lower hard limit already, that one applies. The decoder gets them from
// the program before it is given its file.
bool LimitProcess(pid_t pid, uint64_t memoryBytes, unsigned cpuSeconds, unsigned cpuHardSeconds);
