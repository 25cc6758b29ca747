// Decoder process: what is special about icon files; trusts none of the file.
#include "Homes.h"

#include <array>

namespace {

constexpr uint64_t HeaderSize = 6;
constexpr uint64_t EntrySize = 16;

// As the directory at its start says, which FreeImage's loader believes too.
uint32_t CountIcons(const TFileBytes& file, uint32_t bound) {
    std::array<std::byte, HeaderSize> header;
    if (!file.Read(0, header))
        return 1;
    const uint32_t count = Get16(std::span(header).subspan(4), false);
    return count < bound ? count : bound;
}

// The directory's first entry, which says the first image's size and where it lies, made the
// page's; the loader reads the count it had, and the others as they are.
std::optional<TOverlay> PageStart(const TFileBytes& file, uint32_t page) {
    TOverlay overlay;
    overlay.at = HeaderSize;
    overlay.size = EntrySize;
    if (!file.Read(HeaderSize + EntrySize * page, std::span(overlay.bytes).first(EntrySize)))
        return std::nullopt;
    return overlay;
}

} // namespace

const TFormatHooks IcoHooks{
    // BMP or PNG inside.
    .maxPixelsPerByte = uint64_t{1} << 17,
    .countPages = CountIcons,
    .pageStart = PageStart,
};
