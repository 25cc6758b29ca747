// Decoder process: what is special about Photoshop files; trusts none of the file.
#include "Homes.h"

#include <array>
#include <cstring>

namespace {

constexpr uint16_t CmykMode = 4;

// FreeImage's PSD loader, given PSD_CMYK, gives a CMYK image CMYK pixels but marks them so
// only when the file holds a profile.
bool IsCmyk(const TFileBytes& file) {
    std::array<std::byte, 26> header;
    return file.Read(0, header) && std::memcmp(header.data(), "8BPS", 4) == 0 &&
           Get16(std::span(header).subspan(24), true) == CmykMode;
}

} // namespace

const TFormatHooks PsdHooks{
    .maxPixelsPerByte = uint64_t{1} << 17,
    .cmykLoadFlag = PSD_CMYK,
    .cmykUnmarked = IsCmyk,
};
