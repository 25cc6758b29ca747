// Decoder process: what is special about GIF files; trusts none of the file.
#include "Homes.h"

namespace {

// Reads a file from its start, byte by byte as a GIF's blocks are laid out.
class TBlocks {
public:
    explicit TBlocks(const TFileBytes& file) : FFile(file) {}
    bool Read(void* buffer, size_t size) {
        if (!FFile.Read(FAt, {static_cast<std::byte*>(buffer), size}))
            return false;
        FAt += size;
        return true;
    }
    bool Skip(uint64_t size) {
        if (size > FFile.Size() - FAt)
            return false;
        FAt += size;
        return true;
    }
    // Data sub-blocks up to the empty one that ends them.
    bool SkipSubBlocks() {
        for (;;) {
            unsigned char size = 0;
            if (!Read(&size, 1))
                return false;
            if (size == 0)
                return true;
            if (!Skip(size))
                return false;
        }
    }

private:
    const TFileBytes& FFile;
    uint64_t FAt = 0;
};

// Image descriptors, each with its table and data, among the extensions.
uint32_t CountFrames(const TFileBytes& file, uint32_t bound) {
    TBlocks blocks(file);
    unsigned char header[13];
    if (!blocks.Read(header, sizeof header))
        return 1;
    if ((header[10] & 0x80) != 0 && !blocks.Skip(3u << ((header[10] & 7) + 1)))
        return 1;
    uint32_t count = 0;
    while (count < bound) {
        unsigned char kind = 0;
        if (!blocks.Read(&kind, 1))
            break;
        if (kind == 0x21) {
            unsigned char label = 0;
            if (!blocks.Read(&label, 1) || !blocks.SkipSubBlocks())
                break;
        } else if (kind == 0x2C) {
            unsigned char descriptor[9];
            unsigned char codeSize = 0;
            if (!blocks.Read(descriptor, sizeof descriptor) ||
                ((descriptor[8] & 0x80) != 0 && !blocks.Skip(3u << ((descriptor[8] & 7) + 1))) ||
                !blocks.Read(&codeSize, 1) || !blocks.SkipSubBlocks())
                break;
            ++count;
        } else {
            break;
        }
    }
    return count;
}

} // namespace

const TFormatHooks GifHooks{
    .countPages = CountFrames,
};
