// Decoder process; the bytes are the file's, as hostile as the rest of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// Exactly out.size() bytes at offset of some source; false when it has fewer there.
using TReadAt = std::function<bool(uint64_t offset, std::span<std::byte> out)>;

// What the first directory of a TIFF structure (a TIFF file, an EXIF block) says of how its
// image lies. Values are 0 where the directory has no such entry.
struct TTiffDirectory {
    uint16_t orientation = 0; // 1..8 when valid
    uint16_t photometric = 0;
    bool hasPhotometric = false;
    // Where the orientation's value lies, from the structure's start, and in which byte order.
    std::optional<uint64_t> orientationAt;
    bool bigEndian = false;
};

// The first directory of the classic TIFF structure whose header lies at base; nothing when
// the header is not one, or the directory lies outside what read can give.
std::optional<TTiffDirectory> ReadTiffDirectory(const TReadAt& read, uint64_t base = 0);

// The same over bytes held in memory.
std::optional<TTiffDirectory> ReadTiffDirectory(std::span<const std::byte> bytes);
