// Decoder process: what is special about WebP files; trusts none of the file.
#include "Homes.h"

#include "Exif.h"

#include <array>
#include <cstring>

namespace {

// From the EXIF chunk among the RIFF chunks that follow its 12-byte header.
TOrientation Orientation(FIBITMAP*, const TFileBytes& file) {
    std::array<std::byte, 12> header;
    if (!file.Read(0, header) || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WEBP", 4) != 0)
        return {};
    const uint64_t end =
        std::min<uint64_t>(file.Size(), uint64_t{Get32(std::span(header).subspan(4), false)} + 8);
    uint64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= end; ++chunk) {
        std::array<std::byte, 8> head;
        if (!file.Read(at, head))
            return {};
        const uint64_t size = Get32(std::span(head).subspan(4), false);
        if (std::memcmp(head.data(), "EXIF", 4) == 0) {
            if (size > end - at - 8)
                return {};
            std::array<std::byte, 6> marker;
            const bool marked = size >= 6 && file.Read(at + 8, marker) &&
                                std::memcmp(marker.data(), "Exif\0", 6) == 0;
            const uint64_t base = at + 8 + (marked ? 6 : 0);
            const uint64_t limit = at + 8 + size;
            const std::optional<TTiffStructure> structure = TTiffStructure::Open(
                [&file, limit](uint64_t offset, std::span<std::byte> out) {
                    return offset <= limit && out.size() <= limit - offset &&
                           file.Read(offset, out);
                },
                base);
            const uint16_t orientation = structure ? OrientationIn(*structure) : 0;
            return {orientation, orientation};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

} // namespace

const TFormatHooks WebPHooks{
    .readsAllFirst = true,
    .orientation = Orientation,
};
