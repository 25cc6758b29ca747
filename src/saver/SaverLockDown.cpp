// The saver, before it reads the image it is sent.
#include "SaverLockDown.h"

#include "LockDown.h"

#include <algorithm>
#include <sys/resource.h>

namespace {

constexpr uint64_t WorkingBytes = uint64_t{256} << 20;
constexpr uint64_t SmallestFile = uint64_t{64} << 20;

// Gives base + times * bytes, or UINT64_MAX where that would overflow. The test divides so that it
// cannot overflow itself; times must not be 0.
uint64_t Saturated(uint64_t base, uint64_t times, uint64_t bytes) {
    return bytes > (UINT64_MAX - base) / times ? UINT64_MAX : base + times * bytes;
}

bool Cap(__rlimit_resource resource, uint64_t most) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return false;
    // Never asks for more than the present hard limit. Lowering both limits keeps an unprivileged
    // process from raising the soft one again.
    const rlim_t capped = std::min<rlim_t>(most, limit.rlim_max);
    limit = {capped, capped};
    return setrlimit(resource, &limit) == 0;
}

} // namespace

TSaverCaps SaverCaps(uint64_t pixelBytes, uint64_t pixels) {
    // Rounds up past the whole megapixels: 10,000,000 pixels count as 11 and get 230 seconds.
    const uint64_t megapixels = pixels / 1000000 + 1;
    return {Saturated(WorkingBytes, 8, pixelBytes), Saturated(SmallestFile, 32, pixelBytes),
            static_cast<unsigned>(std::min<uint64_t>(120 + 10 * megapixels, UINT32_MAX))};
}

bool LockDownSaver(const TSaverCaps& caps) {
    TLockDown lockDown;
    return SealProcess() && Cap(RLIMIT_AS, caps.addressBytes) &&
           Cap(RLIMIT_FSIZE, caps.fileBytes) && Cap(RLIMIT_CPU, caps.cpuSeconds) &&
           lockDown.Prepare() && lockDown.Apply(0);
}
