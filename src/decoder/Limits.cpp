#include "Limits.h"

#include <algorithm>
#include <sys/resource.h>

namespace {

// An inherited hard limit below the wanted one stays: raising it is not allowed, and it
// caps the process more tightly anyway.
bool SetLimit(pid_t pid, __rlimit_resource resource, rlim_t soft, rlim_t hard) {
    rlimit inherited{};
    if (prlimit(pid, resource, nullptr, &inherited) != 0)
        return false;
    // prlimit refuses a soft limit above the hard one, so soft is clamped to the resulting hard
    // limit.
    const rlim_t newHard = std::min(hard, inherited.rlim_max);
    const rlimit limit{std::min(soft, newHard), newHard};
    return prlimit(pid, resource, &limit, nullptr) == 0;
}

} // namespace

bool LimitProcess(pid_t pid, uint64_t memoryBytes, unsigned cpuSeconds, unsigned cpuHardSeconds) {
    const rlim_t memory = memoryBytes;
    return SetLimit(pid, RLIMIT_AS, memory, memory) &&
           SetLimit(pid, RLIMIT_FSIZE, memory, memory) &&
           SetLimit(pid, RLIMIT_CPU, cpuSeconds, std::max<rlim_t>(cpuSeconds, cpuHardSeconds));
}
