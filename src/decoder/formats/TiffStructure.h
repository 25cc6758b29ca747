// Decoder process; the bytes are the file's, as hostile as the rest of it.
#pragma once

// The one reader of TIFF structures, classic and BigTIFF: a TIFF file, and the EXIF block of
// a JPEG, PNG or WebP file, which is one too. Every offset and count it reads is checked
// against what the source holds; a directory is read no further than asked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// Exactly out.size() bytes at offset of some source; false when it has fewer there.
using TReadAt = std::function<bool(uint64_t offset, std::span<std::byte> out)>;

// The same over bytes held in memory.
TReadAt ReadFromMemory(std::span<const std::byte> bytes);

// One entry of a directory, as the file has it.
struct TTiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    // Where the entry's value field lies, from the structure's start: the value itself when
    // it fits there, else its offset.
    uint64_t valueAt = 0;
    std::array<std::byte, 8> value{};
};

struct TTiffDirectory {
    std::vector<TTiffEntry> entries;
    // The next directory's offset; 0 for none.
    uint64_t next = 0;

    const TTiffEntry* Find(uint16_t tag) const;
};

class TTiffStructure {
public:
    static constexpr uint16_t ShortType = 3;

    // The structure whose header lies at base of what read gives; nothing when it has none.
    static std::optional<TTiffStructure> Open(TReadAt read, uint64_t base = 0);

    bool BigEndian() const { return FBigEndian; }
    // BigTIFF.
    bool Big() const { return FBig; }
    // Where the first directory lies; 0 for none.
    uint64_t First() const { return FFirst; }
    // The directory at offset, with its first maxEntries entries at most; nothing when it
    // lies outside the source.
    std::optional<TTiffDirectory> Directory(uint64_t offset, size_t maxEntries) const;
    // The offset of the directory after the one at offset, reading none of its entries.
    std::optional<uint64_t> Next(uint64_t offset) const;
    // The single SHORT value of an entry; nothing for any other.
    std::optional<uint16_t> Short(const TTiffEntry& entry) const;
    // The entry's value as numbers of its type (BYTE, SHORT, LONG, LONG8), its first
    // maxValues at most, read from where they lie; nothing for any other type.
    std::optional<std::vector<uint64_t>> Numbers(const TTiffEntry& entry, size_t maxValues) const;

private:
    TTiffStructure(TReadAt read, uint64_t base, bool bigEndian, bool big, uint64_t first)
        : FRead(std::move(read)), FBase(base), FBigEndian(bigEndian), FBig(big), FFirst(first) {}
    uint64_t Number(std::span<const std::byte> bytes) const;
    bool Read(uint64_t offset, std::span<std::byte> out) const;

    TReadAt FRead;
    uint64_t FBase;
    bool FBigEndian;
    // BigTIFF: 8-byte counts and offsets, 20-byte entries.
    bool FBig;
    uint64_t FFirst;
};
