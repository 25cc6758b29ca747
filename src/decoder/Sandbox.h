#pragma once

#include <cstdint>

// Caps this process's memory (address space, and so the shared-memory file it can grow),
// CPU time and core dumps. Run first, before anything of the file is read. Where the
// process inherits a lower hard limit, that one applies.
bool ApplyLimits(uint64_t memoryBytes, unsigned cpuSeconds);

// From here on the process may only compute, use memory, and read and write the
// descriptors it already holds: no file can be opened, no program started, no network
// reached. Any other system call kills the process.
bool LockDown();
