#include "FileBytes.h"

#include <cerrno>
#include <unistd.h>

bool TFileBytes::Read(uint64_t offset, std::span<std::byte> out) const {
    if (offset > FSize || out.size() > FSize - offset)
        return false;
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
    return true;
}
