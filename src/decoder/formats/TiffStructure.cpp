// Decoder process; trusts none of the bytes it reads.
#include "TiffStructure.h"

#include <cstring>
#include <limits>

namespace {

// Bytes one value of a type takes; 0 for a type this reader does not take as numbers.
size_t NumberSize(uint16_t type) {
    switch (type) {
    case 1: // BYTE
        return 1;
    case TTiffStructure::ShortType:
        return 2;
    case 4: // LONG
        return 4;
    case 16: // LONG8
        return 8;
    default:
        return 0;
    }
}

} // namespace

// The returned reader keeps only the span, so the bytes must outlive it and every structure opened
// on it.
TReadAt ReadFromMemory(std::span<const std::byte> bytes) {
    return [bytes](uint64_t offset, std::span<std::byte> out) {
        // The offset is tested first so that the subtraction cannot wrap. An empty read exactly at
        // the end succeeds.
        if (offset > bytes.size() || out.size() > bytes.size() - offset)
            return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    };
}

// Searches in file order without relying on sorted tags, so the first of several entries with one
// tag wins. The pointer leads into entries and holds only while they stay unchanged.
const TTiffEntry* TTiffDirectory::Find(uint16_t tag) const {
    for (const TTiffEntry& entry : entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

std::optional<TTiffStructure> TTiffStructure::Open(TReadAt read, uint64_t base) {
    std::array<std::byte, 16> header;
    if (!read(base, std::span(header).first(8)))
        return std::nullopt;
    bool bigEndian;
    if (std::memcmp(header.data(), "MM", 2) == 0)
        bigEndian = true;
    else if (std::memcmp(header.data(), "II", 2) == 0)
        bigEndian = false;
    else
        return std::nullopt;
    // Built before the version is known because Number needs the byte order; the branches below
    // fill in the layout and the first offset.
    TTiffStructure structure(std::move(read), base, bigEndian, false, 0);
    const uint64_t version = structure.Number(std::span(header).subspan(2, 2));
    if (version == 42) {
        structure.FFirst = structure.Number(std::span(header).subspan(4, 4));
    } else if (version == 43) {
        // BigTIFF: the offsets' size, 8, a reserved 0, then the first offset.
        if (!structure.FRead(base + 8, std::span(header).subspan(8, 8)) ||
            structure.Number(std::span(header).subspan(4, 2)) != 8 ||
            structure.Number(std::span(header).subspan(6, 2)) != 0)
            return std::nullopt;
        structure.FBig = true;
        structure.FFirst = structure.Number(std::span(header).subspan(8, 8));
    } else {
        return std::nullopt;
    }
    return structure;
}

// Takes at most 8 bytes, as more would shift the highest out. Bytes are folded in from the most
// significant: in an II file 2A 00 is taken as 00, then 2A, giving 42.
uint64_t TTiffStructure::Number(std::span<const std::byte> bytes) const {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uint64_t>(bytes[FBigEndian ? i : bytes.size() - 1 - i]);
        value = value << 8 | byte;
    }
    return value;
}

bool TTiffStructure::Read(uint64_t offset, std::span<std::byte> out) const {
    // Offsets count from the structure's header, so the base is added here; the test keeps a huge
    // offset from wrapping round to a place inside the source.
    return offset <= std::numeric_limits<uint64_t>::max() - FBase && FRead(FBase + offset, out);
}

std::optional<TTiffDirectory> TTiffStructure::Directory(uint64_t offset, size_t maxEntries) const {
    const size_t countSize = FBig ? 8 : 2;
    const size_t entrySize = FBig ? 20 : 12;
    std::array<std::byte, 8> countBytes;
    if (offset == 0 || !Read(offset, std::span(countBytes).first(countSize)))
        return std::nullopt;
    const uint64_t count = Number(std::span(countBytes).first(countSize));
    // The count is the file's claim, up to 64 bits in BigTIFF; clamping it before the allocation
    // bounds the table by maxEntries.
    const size_t read = count < maxEntries ? static_cast<size_t>(count) : maxEntries;
    std::vector<std::byte> table(read * entrySize);
    if (!Read(offset + countSize, table))
        return std::nullopt;
    TTiffDirectory directory;
    directory.entries.reserve(read);
    for (size_t i = 0; i < read; ++i) {
        const auto entry = std::span<const std::byte>(table).subspan(i * entrySize, entrySize);
        TTiffEntry parsed;
        parsed.tag = static_cast<uint16_t>(Number(entry.first(2)));
        parsed.type = static_cast<uint16_t>(Number(entry.subspan(2, 2)));
        parsed.count = Number(entry.subspan(4, FBig ? 8 : 4));
        const auto value = entry.subspan(FBig ? 12 : 8);
        // Kept in the file's byte order, since its meaning depends on type and count. A classic
        // entry fills the first 4 bytes and leaves the rest 0.
        std::memcpy(parsed.value.data(), value.data(), value.size());
        // Relative to the header, without the base: in a classic directory at 8, the second
        // entry's value field lies at 8 + 2 + 12 + 8 = 30.
        parsed.valueAt = offset + countSize + i * entrySize + (FBig ? 12 : 8);
        directory.entries.push_back(parsed);
    }
    // A directory cut short by maxEntries keeps next at 0, as does one whose next offset cannot be
    // read; its entries are still returned.
    if (count == read) {
        if (const std::optional<uint64_t> next = Next(offset))
            directory.next = *next;
    }
    return directory;
}

std::optional<uint64_t> TTiffStructure::Next(uint64_t offset) const {
    const size_t countSize = FBig ? 8 : 2;
    const size_t offsetSize = FBig ? 8 : 4;
    const uint64_t entrySize = FBig ? 20 : 12;
    std::array<std::byte, 8> bytes;
    if (offset == 0 || !Read(offset, std::span(bytes).first(countSize)))
        return std::nullopt;
    const uint64_t count = Number(std::span(bytes).first(countSize));
    // Checked before multiplying: a BigTIFF count of 2^62 times 20 would wrap to 0 and point just
    // behind the count.
    if (count > (std::numeric_limits<uint64_t>::max() - offset - countSize) / entrySize)
        return std::nullopt;
    if (!Read(offset + countSize + count * entrySize, std::span(bytes).first(offsetSize)))
        return std::nullopt;
    return Number(std::span(bytes).first(offsetSize));
}

std::optional<uint16_t> TTiffStructure::Short(const TTiffEntry& entry) const {
    if (entry.type != ShortType || entry.count != 1)
        return std::nullopt;
    // A short value sits at the start of its field in either byte order, so the first two bytes
    // are right for both.
    return static_cast<uint16_t>(Number(std::span(entry.value).first(2)));
}

std::optional<std::vector<uint64_t>> TTiffStructure::Numbers(const TTiffEntry& entry,
                                                             size_t maxValues) const {
    const size_t size = NumberSize(entry.type);
    if (size == 0)
        return std::nullopt;
    const size_t count = entry.count < maxValues ? static_cast<size_t>(entry.count) : maxValues;
    std::vector<std::byte> bytes(count * size);
    const size_t inPlace = FBig ? 8 : 4;
    // The entry's full count decides where the values lie, not the clamped one: four SHORTs in a
    // classic file take 8 bytes and lie elsewhere, even when only one is asked for.
    if (entry.count <= inPlace / size) {
        std::memcpy(bytes.data(), entry.value.data(), bytes.size());
    } else {
        const uint64_t at = Number(std::span(entry.value).first(inPlace));
        if (!Read(at, bytes))
            return std::nullopt;
    }
    std::vector<uint64_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = Number(std::span<const std::byte>(bytes).subspan(i * size, size));
    return values;
}
