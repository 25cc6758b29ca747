// Decoder process: what is special about OpenEXR files; trusts none of the file.
#include "Homes.h"

#include <cstring>

namespace {

// OpenEXR allocates its scanline buffers with posix_memalign, in front of which this
// process's heap does not stand, and says so when the allocation is refused; FreeImage's
// loader hands the words on and fails.
bool SaysOutOfMemory(const char* message) {
    return std::strstr(message, "Failed to allocate memory") != nullptr;
}

} // namespace

const TFormatHooks ExrHooks{
    .saysOutOfMemory = SaysOutOfMemory,
};
