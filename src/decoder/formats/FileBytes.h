// Decoder process; the bytes are the file's, as hostile as the rest of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// A few bytes read in place of the file's own at their offset: how a page of a paged format
// is made the file's first for every reader of it alike (TFormatHooks::pageStart).
struct TOverlay {
    uint64_t at = 0;
    std::array<std::byte, 16> bytes{};
    uint8_t size = 0;

    // Lays what of it falls within out, which holds the file's bytes from offset, over them.
    void Apply(uint64_t offset, std::span<std::byte> out) const;
};

// Reads parts of an open file by position, without moving the file's own position, which the
// loader's reads keep.
class TFileBytes {
public:
    TFileBytes(int fd, uint64_t size) : FFd(fd), FSize(size) {}
    uint64_t Size() const { return FSize; }
    // Exactly out.size() bytes at offset; false when the file has fewer there.
    bool Read(uint64_t offset, std::span<std::byte> out) const;
    // Bytes read through it so far, all reads together.
    uint64_t BytesRead() const { return FRead; }
    // From here on, reads give overlay's bytes in place of the file's.
    void Overlay(const TOverlay& overlay) { FOverlay = overlay; }

private:
    int FFd;
    uint64_t FSize;
    TOverlay FOverlay;
    // Counted by the reads, which change nothing else.
    mutable uint64_t FRead = 0;
};

// Big-endian and little-endian numbers at the start of bytes, which must hold them.
inline uint16_t Get16(std::span<const std::byte> bytes, bool bigEndian) {
    const auto a = static_cast<uint16_t>(bytes[0]), b = static_cast<uint16_t>(bytes[1]);
    return bigEndian ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
}
inline uint32_t Get32(std::span<const std::byte> bytes, bool bigEndian) {
    const uint32_t a = Get16(bytes, bigEndian), b = Get16(bytes.subspan(2), bigEndian);
    return bigEndian ? a << 16 | b : b << 16 | a;
}
