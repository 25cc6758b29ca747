/*
 * Reads an exact range of the file by position, then lays the overlay over whatever part of the
 * range it touches.
 */
#include "FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

void TOverlay::Apply(uint64_t offset, std::span<std::byte> out) const {
    // With at 4 and size 4, a read of 4 bytes from 6 has bytes[2] and bytes[3] laid over its first
    // two.
    const uint64_t from = std::max(offset, at);
    const uint64_t to = std::min(offset + out.size(), at + size);
    if (from < to)
        std::memcpy(out.data() + (from - offset), bytes.data() + (from - at), to - from);
}

bool TFileBytes::Read(uint64_t offset, std::span<std::byte> out) const {
    if (offset > FSize || out.size() > FSize - offset)
        return false;
    const uint64_t start = offset;
    const std::span<std::byte> whole = out;
    while (!out.empty()) {
        const ssize_t got = pread(FFd, out.data(), out.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        FRead += static_cast<uint64_t>(got);
        out = out.subspan(static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    // The loop has moved offset and out on, so the range asked for is given from the saved pair.
    FOverlay.Apply(start, whole);
    return true;
}
