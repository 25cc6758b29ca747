// Decoder process: replaces its malloc, free, calloc and realloc for the large blocks that
// go to the shared memory; trusts nothing that runs after the lock-down.
#pragma once

#include <cstdint>
#include <optional>

// Once started, large blocks this process allocates come from the shared-memory file, so a
// decoded image already lies where the program reads it and is not copied there. New
// blocks are faulted in whole when made, up to populateBytes in all (page by page they
// would cost a fault a page), by the thread StartPopulating started while the caller goes
// on, or without it by the caller. Small blocks, and large ones the file cannot take, come from
// the C library as before. Off in builds whose sanitizer owns the allocator.
void StartSharedHeap(int fd, uint64_t populateBytes);
// Starts the thread that faults in new blocks: once, while there is nothing else to do.
void StartPopulating();
// No new shared blocks from here on; those allocated stay valid until freed.
void StopSharedHeap();

// The file offset of [data, data + size) when it lies within one shared block.
std::optional<uint64_t> SharedHeapOffset(const void* data, uint64_t size);
// Where the shared blocks end in the file.
uint64_t SharedHeapEnd();

// Records that memory was refused, as a loader that catches std::bad_alloc learns it.
void NoteOutOfMemory();
// Whether any allocation of this process has been refused so far.
bool SharedHeapRanOut();
