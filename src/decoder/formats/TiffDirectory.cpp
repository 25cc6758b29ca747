#include "TiffDirectory.h"

#include "FileBytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t OrientationTag = 0x0112;
constexpr uint16_t PhotometricTag = 0x0106;
constexpr uint16_t ShortType = 3;
constexpr size_t EntrySize = 12;
// Entries are sorted by tag, and both tags looked for are among the first baseline ones: a
// directory that holds more is read no further than this.
constexpr uint16_t EntriesRead = 512;

} // namespace

std::optional<TTiffDirectory> ReadTiffDirectory(const TReadAt& read, uint64_t base) {
    std::array<std::byte, 8> header;
    if (!read(base, header))
        return std::nullopt;
    TTiffDirectory directory;
    if (std::memcmp(header.data(), "MM\0*", 4) == 0)
        directory.bigEndian = true;
    else if (std::memcmp(header.data(), "II*\0", 4) != 0)
        return std::nullopt;
    const uint64_t first = base + Get32(std::span(header).subspan(4), directory.bigEndian);
    std::array<std::byte, 2> count;
    if (!read(first, count))
        return std::nullopt;
    const size_t entries = std::min(Get16(count, directory.bigEndian), EntriesRead);
    std::vector<std::byte> table(entries * EntrySize);
    if (!read(first + 2, table))
        return std::nullopt;
    for (size_t i = 0; i < entries; ++i) {
        const auto entry = std::span<const std::byte>(table).subspan(i * EntrySize, EntrySize);
        const uint16_t tag = Get16(entry, directory.bigEndian);
        // A single short lies at the start of the entry's value field, in either byte order.
        if (Get16(entry.subspan(2), directory.bigEndian) != ShortType ||
            Get32(entry.subspan(4), directory.bigEndian) != 1)
            continue;
        const uint16_t value = Get16(entry.subspan(8), directory.bigEndian);
        if (tag == OrientationTag) {
            directory.orientation = value;
            directory.orientationAt = first + 2 + i * EntrySize + 8 - base;
        } else if (tag == PhotometricTag) {
            directory.photometric = value;
            directory.hasPhotometric = true;
        }
    }
    return directory;
}

std::optional<TTiffDirectory> ReadTiffDirectory(std::span<const std::byte> bytes) {
    return ReadTiffDirectory([bytes](uint64_t offset, std::span<std::byte> out) {
        if (offset > bytes.size() || out.size() > bytes.size() - offset)
            return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    });
}
