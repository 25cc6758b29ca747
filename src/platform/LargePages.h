#pragma once

#include <cstddef>

// Large pixel buffers in 2 MiB pages where the kernel grants them (transparent huge pages in
// "madvise" mode), so that memory first written faults once every 2 MiB rather than once
// every 4 KiB, which a virtual machine pays dearly for.
namespace LargePages {

// Below one huge page a buffer gains nothing from a mapping of its own.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Anonymous memory of at least bytes, aligned to 2 MiB, advised for huge pages and faulted in
// at once; its contents are unspecified. Null when the kernel gives no memory. Huge pages
// the kernel refuses leave ordinary pages, quietly.
void* Map(std::size_t bytes);

// Releases a block that Map(bytes) gave.
void Unmap(void* block, std::size_t bytes);

// Asks for huge pages on the whole pages inside [data, data + bytes) before they are first
// written; memory already written keeps its pages until the kernel gathers them.
void Advise(void* data, std::size_t bytes);

} // namespace LargePages
