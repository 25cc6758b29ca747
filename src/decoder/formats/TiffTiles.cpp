/*
 * Tells a tiled TIFF by walking its first directory through FreeImage's IO callbacks. The header
 * gives the byte order, which must be set before any number is decoded, then the layout and the
 * directory's offset. Entries are then read one after another until a tile tag turns up. The
 * handle is left wherever the last read ended.
 */
#include "TiffTiles.h"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint16_t TileWidthTag = 322;
constexpr uint16_t TileLengthTag = 323;

class TTiffReader {
public:
    TTiffReader(FreeImageIO& io, fi_handle handle) : FIo(io), FHandle(handle) {}

    bool Read(uint8_t* bytes, unsigned size) {
        return FIo.read_proc(bytes, 1, size, FHandle) == size;
    }
    bool Seek(uint64_t offset) {
        // seek_proc takes a long, which may have 32 bits; a larger offset is refused rather than
        // truncated.
        return offset <= LONG_MAX &&
               FIo.seek_proc(FHandle, static_cast<long>(offset), SEEK_SET) == 0;
    }
    uint64_t Number(const uint8_t* bytes, unsigned size) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i)
            value |= uint64_t{bytes[FLittle ? i : size - 1 - i]} << (8 * i);
        return value;
    }
    bool FLittle = true;

private:
    FreeImageIO& FIo;
    fi_handle FHandle;
};

} // namespace

bool IsTiledTiff(FreeImageIO& io, fi_handle handle) {
    TTiffReader in(io, handle);
    uint8_t header[16];
    if (!in.Seek(0) || !in.Read(header, 8))
        return false;
    if (header[0] == 'I' && header[1] == 'I')
        in.FLittle = true;
    else if (header[0] == 'M' && header[1] == 'M')
        in.FLittle = false;
    else
        return false;
    // Classic TIFF: 4-byte offsets, 2-byte counts, 12-byte entries; BigTIFF: 8, 8, 20.
    const uint64_t version = in.Number(header + 2, 2);
    uint64_t directory;
    unsigned countSize, entrySize;
    if (version == 42) {
        directory = in.Number(header + 4, 4);
        countSize = 2;
        entrySize = 12;
    } else if (version == 43) {
        // Continues at byte 8, where the first read stopped.
        if (!in.Read(header + 8, 8))
            return false;
        directory = in.Number(header + 8, 8);
        countSize = 8;
        entrySize = 20;
    } else {
        return false;
    }
    // Holds the largest entry, and before that the directory's count of 2 or 8 bytes.
    uint8_t entry[20];
    if (!in.Seek(directory) || !in.Read(entry, countSize))
        return false;
    // libtiff reads no more entries than these.
    const uint64_t count = in.Number(entry, countSize);
    for (uint64_t i = 0; i < count && i < 65536; ++i) {
        // Needs no seek, as entries follow the count without gaps.
        if (!in.Read(entry, entrySize))
            return false;
        const uint64_t tag = in.Number(entry, 2);
        if (tag == TileWidthTag || tag == TileLengthTag)
            return true;
    }
    return false;
}
