// Decoder process: what is special about icon files; trusts none of the file.
#include "Homes.h"

#include <array>

namespace {

// As the directory at its start says, which FreeImage's loader believes too.
uint32_t CountIcons(const TFileBytes& file, uint32_t bound) {
    std::array<std::byte, 6> header;
    if (!file.Read(0, header))
        return 1;
    const uint32_t count = Get16(std::span(header).subspan(4), false);
    return count < bound ? count : bound;
}

} // namespace

const TFormatHooks IcoHooks{
    // BMP or PNG inside.
    .maxPixelsPerByte = uint64_t{1} << 17,
    .countPages = CountIcons,
};
