// Decoder process; reads an untrusted file and trusts none of it.
#include "PageCount.h"

#include <climits>
#include <cstdio>

namespace {

// Counts pages by walking a file's structure through FreeImage's IO callbacks, without decoding
// any pixels. CountPagesUpTo rewinds the file and picks the walker for the format. The walkers
// share one file position, so each read or skip must leave it exactly where the next one expects
// it. Damage midway ends a walk with the pages counted so far.
class TFileReader {
public:
    TFileReader(FreeImageIO& io, fi_handle handle) : FIo(io), FHandle(handle) {}
    bool Seek(uint64_t offset) {
        // Where long has 32 bits, a larger offset would turn negative in the cast.
        return offset <= static_cast<uint64_t>(LONG_MAX) &&
               FIo.seek_proc(FHandle, static_cast<long>(offset), SEEK_SET) == 0;
    }
    bool Skip(uint64_t bytes) {
        // Refused for the same reason: a negative distance would move backwards.
        return bytes <= static_cast<uint64_t>(LONG_MAX) &&
               FIo.seek_proc(FHandle, static_cast<long>(bytes), SEEK_CUR) == 0;
    }
    bool Read(void* buffer, unsigned size) {
        return FIo.read_proc(buffer, 1, size, FHandle) == size;
    }
    // An unsigned number of size bytes (at most 8) in the file's byte order.
    bool Number(unsigned size, bool bigEndian, uint64_t& value) {
        unsigned char bytes[8];
        if (size > sizeof bytes || !Read(bytes, size))
            return false;
        value = 0;
        // Bytes 2A 00 in little-endian order: the first pass puts bytes[1], 0, in the high byte,
        // the second bytes[0], giving 42.
        for (unsigned i = 0; i < size; ++i)
            value |= uint64_t{bytes[bigEndian ? i : size - 1 - i]} << (8 * (size - 1 - i));
        return true;
    }

private:
    FreeImageIO& FIo;
    fi_handle FHandle;
};

// The chain of image directories, classic or BigTIFF.
uint32_t CountTiffPages(TFileReader& file, uint32_t bound) {
    unsigned char order[2];
    uint64_t version = 0;
    if (!file.Read(order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
        return 1;
    const bool bigEndian = order[0] == 'M';
    if (!file.Number(2, bigEndian, version) || (version != 42 && version != 43))
        return 1;
    const bool big = version == 43;
    const unsigned offsetSize = big ? 8 : 4;
    const unsigned countSize = big ? 8 : 2;
    const uint64_t entrySize = big ? 20 : 12;
    uint64_t ignored = 0;
    // BigTIFF has four more bytes here, before the first directory's offset.
    if (big && !file.Number(4, bigEndian, ignored))
        return 1;
    uint64_t next = 0;
    if (!file.Number(offsetSize, bigEndian, next))
        return 1;
    uint32_t count = 0;
    // The bound also ends a chain that links back to itself. A directory counts only once the link
    // after its entries has been read, since a break passes over the increment.
    for (; next != 0 && count < bound; ++count) {
        uint64_t entries = 0;
        // The division keeps entries * entrySize from wrapping round to a small skip.
        if (!file.Seek(next) || !file.Number(countSize, bigEndian, entries) ||
            entries > UINT64_MAX / entrySize || !file.Skip(entries * entrySize) ||
            !file.Number(offsetSize, bigEndian, next))
            break;
    }
    return count;
}

// Skips data sub-blocks up to the empty one that ends them.
bool SkipSubBlocks(TFileReader& file) {
    for (;;) {
        unsigned char size = 0;
        if (!file.Read(&size, 1))
            return false;
        if (size == 0)
            return true;
        if (!file.Skip(size))
            return false;
    }
}

// Image descriptors, each with its table and data, among the extensions.
uint32_t CountGifFrames(TFileReader& file, uint32_t bound) {
    unsigned char header[13];
    if (!file.Read(header, sizeof header))
        return 1;
    // The low three bits give the colour table's size: 7 means 3 << 8, or 768 bytes, for 256
    // colours.
    if ((header[10] & 0x80) != 0 && !file.Skip(3u << ((header[10] & 7) + 1)))
        return 1;
    uint32_t count = 0;
    while (count < bound) {
        unsigned char kind = 0;
        if (!file.Read(&kind, 1))
            break;
        if (kind == 0x21) {
            unsigned char label = 0;
            if (!file.Read(&label, 1) || !SkipSubBlocks(file))
                break;
        } else if (kind == 0x2C) {
            unsigned char descriptor[9];
            unsigned char codeSize = 0;
            // A frame cut off before its empty sub-block is not counted.
            if (!file.Read(descriptor, sizeof descriptor) ||
                ((descriptor[8] & 0x80) != 0 && !file.Skip(3u << ((descriptor[8] & 7) + 1))) ||
                !file.Read(&codeSize, 1) || !SkipSubBlocks(file))
                break;
            ++count;
        } else {
            break;
        }
    }
    return count;
}

uint32_t CountIcons(TFileReader& file, uint32_t bound) {
    uint64_t reserved = 0, type = 0, count = 0;
    if (!file.Number(2, false, reserved) || !file.Number(2, false, type) ||
        !file.Number(2, false, count))
        return 1;
    // The count is the header's own claim of 16 bits, not checked against the entries.
    return static_cast<uint32_t>(count < bound ? count : bound);
}

} // namespace

uint32_t CountPagesUpTo(FREE_IMAGE_FORMAT format, FreeImageIO& io, fi_handle handle,
                        uint32_t bound) {
    TFileReader file(io, handle);
    if (!file.Seek(0))
        return 1;
    uint32_t count = 1;
    switch (format) {
    case FIF_TIFF:
        count = CountTiffPages(file, bound);
        break;
    case FIF_GIF:
        count = CountGifFrames(file, bound);
        break;
    case FIF_ICO:
        count = CountIcons(file, bound);
        break;
    default:
        break;
    }
    // A TIFF whose first offset is 0, or a bound of 0, still gives one page.
    return count > 1 ? count : 1;
}
