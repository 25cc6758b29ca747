#pragma once

#include <cstdint>
#include <sys/types.h>

// Caps the memory (address space, and so the shared-memory file it can grow) and CPU time
// of process pid, 0 for this one. At cpuSeconds the process gets SIGXCPU, and at
// cpuHardSeconds it is killed; the soft limit may later be moved up to the hard one. Where
// the process has a lower hard limit already, that one applies. The decoder gets them from
// the program before it is given its file.
bool LimitProcess(pid_t pid, uint64_t memoryBytes, unsigned cpuSeconds, unsigned cpuHardSeconds);
