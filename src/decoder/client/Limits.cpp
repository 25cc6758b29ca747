// In the program: sets and sizes a decoder's caps; trusts only the kernel's current limits.
#include "Limits.h"

#include "FormatHooks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// An inherited hard limit below the wanted one stays: raising it is not allowed, and it
// caps the process more tightly anyway.
bool SetLimit(pid_t pid, __rlimit_resource resource, rlim_t soft, rlim_t hard) {
    rlimit inherited{};
    if (prlimit(pid, resource, nullptr, &inherited) != 0)
        return false;
    const rlim_t newHard = std::min(hard, inherited.rlim_max);
    // The soft limit is lowered along with the hard one, since prlimit refuses a soft limit above
    // the hard: asking for 30 and 31 under an inherited hard limit of 20 sets 20 and 20.
    const rlimit limit{std::min(soft, newHard), newHard};
    return prlimit(pid, resource, &limit, nullptr) == 0;
}

double Megapixels(uint64_t pixels) {
    return static_cast<double>(pixels) / 1e6;
}

} // namespace

TDecoderLimits TDecoderLimits::Defaults() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // When sysconf cannot tell, 4 GiB is assumed, which makes memoryBytes 2 GiB.
    const uint64_t physical =
        pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t{4} << 30;
    return {physical / 2, 30, 1.0, std::chrono::seconds(60), 3.0, {}, uint64_t{256} << 20};
}

uint64_t TDecoderLimits::CountedPixels(uint64_t declared, FREE_IMAGE_FORMAT format,
                                       uint64_t fileBytes) const {
    // Dividing first keeps fileBytes * perByte from overflowing, and a perByte of 0 counts as 1 so
    // the division is defined.
    const auto bound = [&](uint64_t perByte) {
        return fileBytes > wire.maxPixels / std::max<uint64_t>(perByte, 1) ? wire.maxPixels
                                                                           : fileBytes * perByte;
    };
    // A format's own bound replaces this ceiling, whether lower or higher; a known format without
    // one keeps it. At 100 pixels a byte, a 1000-byte file counts for 100,000 pixels at most,
    // however many it declares.
    uint64_t most = declaredPixelsCeiling;
    if (format == FIF_UNKNOWN)
        most = std::max(most, bound(MaxPixelsPerByteOfAnyFormat()));
    else if (const uint64_t perByte = FormatHooks(format).maxPixelsPerByte; perByte > 0)
        most = bound(perByte);
    return std::min({declared, most, wire.maxPixels});
}

unsigned TDecoderLimits::CpuSecondsFor(uint64_t pixels) const {
    const double seconds = cpuSeconds + cpuSecondsPerMegapixel * Megapixels(pixels);
    // Rounded up to whole seconds: by the defaults 12.5 megapixels give 30 + 12.5 = 42.5, so 43.
    // The cap keeps the conversion to unsigned in range.
    return static_cast<unsigned>(std::min(std::ceil(seconds), double{INT_MAX}));
}

std::chrono::steady_clock::duration TDecoderLimits::WallClockFor(uint64_t pixels) const {
    return wallClock +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(wallSecondsPerMegapixel * Megapixels(pixels)));
}

TMemoryCaps TDecoderLimits::MemoryCaps() const {
    return SplitMemory(memoryBytes);
}

TMemoryCaps TDecoderLimits::MemoryAllowance(std::optional<uint64_t> imageBytes) const {
    // Keeps the lower bound of the clamp from exceeding the upper, which std::clamp does not
    // allow, when memoryBytes is under undeclaredBytes.
    const uint64_t least = std::min(undeclaredBytes, memoryBytes);
    const uint64_t needed = imageBytes ? MemoryForImage(*imageBytes) : 0;
    return SplitMemory(std::clamp(needed, least, memoryBytes));
}

TMemoryCaps TDecoderLimits::GrantedMemory(std::optional<uint64_t> declaredBytes,
                                          FREE_IMAGE_FORMAT format) const {
    // For a format whose header can be read without pixels, a missing declaration leaves
    // MemoryAllowance with nullopt, the same amount as before the request.
    const bool headerDeclares = format != FIF_UNKNOWN && FreeImage_FIFSupportsNoPixels(format);
    return declaredBytes || headerDeclares ? MemoryAllowance(declaredBytes) : MemoryCaps();
}

// An infinite hard value makes SetLimit settle on the inherited one, so LimitProcess has to come
// first, as in Send, for its caps to bound the allowance.
bool SetMemoryAllowance(pid_t pid, TMemoryCaps allowance) {
    // The hard limits stay as they are.
    return SetLimit(pid, RLIMIT_AS, allowance.addressBytes, RLIM_INFINITY) &&
           SetLimit(pid, RLIMIT_FSIZE, allowance.sharedBytes, RLIM_INFINITY);
}

// Stops at the first limit that fails, leaving those already set in force. A cpuHardSeconds below
// cpuSeconds is raised to it, so the soft limit is not cut down.
bool LimitProcess(pid_t pid, TMemoryCaps memory, unsigned cpuSeconds, unsigned cpuHardSeconds) {
    return SetLimit(pid, RLIMIT_AS, memory.addressBytes, memory.addressBytes) &&
           SetLimit(pid, RLIMIT_FSIZE, memory.sharedBytes, memory.sharedBytes) &&
           SetLimit(pid, RLIMIT_CPU, cpuSeconds, std::max<rlim_t>(cpuSeconds, cpuHardSeconds));
}
