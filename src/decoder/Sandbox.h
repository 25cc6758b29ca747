#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <vector>

// Caps this process's memory (address space, and so the shared-memory file it can grow),
// CPU time and core dumps. Run first, before anything of the file is read. At cpuSeconds
// the process gets SIGXCPU, and at cpuHardSeconds it is killed; the program may move the
// first up to the second once it knows how much work the file declares. Where the process
// inherits a lower hard limit, that one applies.
bool ApplyLimits(uint64_t memoryBytes, unsigned cpuSeconds, unsigned cpuHardSeconds);

// From here on the process may only compute, use memory, and read and write the
// descriptors it already holds: no file can be opened, no program started, no network
// reached. Any other system call kills the process.
bool LockDown();

// The same in two steps: the filter is built while the process waits for its file, and
// applied, at no cost, once the file is there. Prepare in the process that applies it.
class TLockDown {
public:
    bool Prepare();
    bool Apply() const;

private:
    std::vector<sock_filter> FProgram;
};
