// Decoder process: what is special about Photoshop files; trusts none of the file.
#include "Homes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr uint16_t CmykMode = 4;
// The most Photoshop makes: 56 channels, 30000 pixels a side, or 300000 in its large format.
constexpr uint16_t MostChannels = 56;
constexpr uint32_t MostSide = 30000;
constexpr uint32_t MostSideLarge = 300000;
// The first channel after cyan, magenta, yellow and black.
constexpr uint16_t FirstExtraChannel = 4;
constexpr uint16_t RawData = 0;
constexpr uint16_t RleData = 1;
// Tagged blocks passed over in search of the layers of a 16- or 32-bit file.
constexpr int MostTaggedBlocks = 256;

struct THeader {
    // The large format (PSB): lengths and row counts of 8 and 4 bytes.
    bool large;
    uint16_t channels;
    uint32_t height;
    uint32_t width;
    uint16_t depth;
    uint16_t mode;
};

std::optional<THeader> ReadHeader(const TFileBytes& file) {
    std::array<std::byte, 26> bytes;
    if (!file.Read(0, bytes) || std::memcmp(bytes.data(), "8BPS", 4) != 0)
        return std::nullopt;
    const std::span<const std::byte> at(bytes);
    const uint16_t version = Get16(at.subspan(4), true);
    const THeader header{version == 2,
                         Get16(at.subspan(12), true),
                         Get32(at.subspan(14), true),
                         Get32(at.subspan(18), true),
                         Get16(at.subspan(22), true),
                         Get16(at.subspan(24), true)};
    const uint32_t mostSide = header.large ? MostSideLarge : MostSide;
    if ((version != 1 && version != 2) || header.channels == 0 || header.channels > MostChannels ||
        header.height == 0 || header.height > mostSide || header.width == 0 ||
        header.width > mostSide)
        return std::nullopt;
    return header;
}

// The big-endian number of size bytes at offset.
std::optional<uint64_t> Number(const TFileBytes& file, uint64_t offset, unsigned size) {
    std::array<std::byte, 8> bytes;
    if (!file.Read(offset, std::span(bytes).first(size)))
        return std::nullopt;
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | static_cast<uint64_t>(bytes[i]);
    return value;
}

// Where the section of a length of size bytes at offset ends; none past the file's end.
std::optional<uint64_t> SectionEnd(const TFileBytes& file, uint64_t offset, unsigned size) {
    const std::optional<uint64_t> length = Number(file, offset, size);
    if (!length || *length > file.Size() - offset - size)
        return std::nullopt;
    return offset + size + *length;
}

bool IsKey(std::span<const std::byte> bytes, const char* key) {
    return std::memcmp(bytes.data(), key, 4) == 0;
}

// Tagged blocks whose length takes 8 bytes in the large format.
bool HasLongLength(std::span<const std::byte> key) {
    for (const char* name : {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk",
                             "lnk2", "FEid", "FXid", "PxSD"})
        if (IsKey(key, name))
            return true;
    return false;
}

// Whether the count of layers at offset says the composite's first extra channel is its
// transparency: Photoshop makes it negative then.
bool CountSaysTransparent(const TFileBytes& file, uint64_t offset) {
    const std::optional<uint64_t> count = Number(file, offset, 2);
    return count && (*count & 0x8000) != 0;
}

// Whether the composite's first extra channel is its transparency, as the layer and mask
// section [begin, end) says: in its layer info, or in 16- and 32-bit files, whose layer info
// is empty, in the Lr16 or Lr32 block that holds their layers. Otherwise the channel is a
// saved selection or a spot colour, not to be shown.
bool CompositeIsTransparent(const TFileBytes& file, const THeader& header, uint64_t begin,
                            uint64_t end) {
    const unsigned lengthSize = header.large ? 8 : 4;
    const std::optional<uint64_t> infoEnd = SectionEnd(file, begin, lengthSize);
    if (!infoEnd || *infoEnd > end)
        return false;
    if (*infoEnd - begin - lengthSize >= 2)
        return CountSaysTransparent(file, begin + lengthSize);
    const std::optional<uint64_t> maskEnd = SectionEnd(file, *infoEnd, 4);
    if (!maskEnd || *maskEnd > end)
        return false;
    uint64_t at = *maskEnd;
    for (int block = 0; block < MostTaggedBlocks && end - at >= 12; ++block) {
        std::array<std::byte, 8> tag;
        if (!file.Read(at, tag) || (!IsKey(tag, "8BIM") && !IsKey(tag, "8B64")))
            return false;
        const std::span<const std::byte> key = std::span(tag).subspan(4);
        const unsigned size = header.large && HasLongLength(key) ? 8 : 4;
        const std::optional<uint64_t> blockEnd = SectionEnd(file, at + 8, size);
        if (!blockEnd || *blockEnd > end)
            return false;
        if (IsKey(key, "Lr16") || IsKey(key, "Lr32"))
            return *blockEnd - at - 8 - size >= 2 && CountSaysTransparent(file, at + 8 + size);
        // The blocks of this section are padded to 4 bytes.
        at = std::min(end, (*blockEnd + 3) & ~uint64_t{3});
    }
    return false;
}

// PackBits: in into out, which it must fill exactly with all of in; ImageMagick ends each
// row with a no-op (-128).
bool Unpack(std::span<const std::byte> in, std::span<std::byte> out) {
    size_t from = 0, to = 0;
    while (from < in.size()) {
        const auto code = static_cast<int8_t>(in[from++]);
        if (code == -128)
            continue;
        if (code >= 0) {
            const size_t count = static_cast<size_t>(code) + 1;
            if (count > in.size() - from || count > out.size() - to)
                return false;
            std::copy_n(in.begin() + static_cast<ptrdiff_t>(from), count,
                        out.begin() + static_cast<ptrdiff_t>(to));
            from += count;
            to += count;
        } else {
            const size_t count = static_cast<size_t>(1 - code);
            if (from == in.size() || count > out.size() - to)
                return false;
            std::fill_n(out.begin() + static_cast<ptrdiff_t>(to), count, in[from++]);
            to += count;
        }
    }
    return to == out.size();
}

// Writes one row of the file's channel, big-endian samples of depth bits, into the image's row
// y from the top.
void PutRow(FIBITMAP* plane, const THeader& header, uint32_t y, std::span<const std::byte> row) {
    BYTE* out = FreeImage_GetScanLine(plane, static_cast<int>(header.height - 1 - y));
    if (header.depth == 8) {
        std::memcpy(out, row.data(), header.width);
        return;
    }
    auto* values = reinterpret_cast<WORD*>(out);
    for (uint32_t x = 0; x < header.width; ++x)
        values[x] = Get16(row.subspan(2 * size_t{x}), true);
}

// The channel of the composite image, whose data starts at offset: raw, or rows of PackBits
// after a table of their lengths. None when the file ends before it or it is damaged.
TFreeImagePtr ReadChannel(const TFileBytes& file, const THeader& header, uint64_t offset,
                          uint16_t channel) {
    const std::optional<uint64_t> compression = Number(file, offset, 2);
    if (!compression || (*compression != RawData && *compression != RleData))
        return nullptr;
    const uint64_t rowBytes = uint64_t{header.width} * (header.depth / 8);
    const uint64_t rows = header.height;
    const uint64_t data = offset + 2;
    const uint64_t available = file.Size() - data;
    std::vector<uint64_t> lengths;
    uint64_t at = 0;
    if (*compression == RawData) {
        at = data + channel * rows * rowBytes;
        if (rows * rowBytes * (channel + 1) > available)
            return nullptr;
    } else {
        const unsigned countSize = header.large ? 4 : 2;
        const uint64_t tableBytes = uint64_t{header.channels} * rows * countSize;
        if (tableBytes > available)
            return nullptr;
        // The lengths of the rows of the channels before this one, and of its own.
        std::vector<std::byte> table(static_cast<size_t>((channel + 1) * rows * countSize));
        if (!file.Read(data, table))
            return nullptr;
        at = data + tableBytes;
        lengths.resize(static_cast<size_t>(rows));
        for (uint64_t row = 0; row < (channel + 1) * rows; ++row) {
            const std::span<const std::byte> count =
                std::span(table).subspan(static_cast<size_t>(row * countSize));
            const uint64_t length = countSize == 2 ? Get16(count, true) : Get32(count, true);
            if (row < channel * rows)
                at += length;
            else
                lengths[static_cast<size_t>(row - channel * rows)] = length;
        }
        uint64_t total = 0;
        for (const uint64_t length : lengths)
            total += length;
        if (at > file.Size() || total > file.Size() - at)
            return nullptr;
    }

    TFreeImagePtr plane(
        header.depth == 8
            ? FreeImage_Allocate(static_cast<int>(header.width), static_cast<int>(header.height), 8)
            : FreeImage_AllocateT(FIT_UINT16, static_cast<int>(header.width),
                                  static_cast<int>(header.height), 16));
    if (!plane)
        return nullptr;
    std::vector<std::byte> row(static_cast<size_t>(rowBytes));
    std::vector<std::byte> packed;
    for (uint32_t y = 0; y < header.height; ++y) {
        if (lengths.empty()) {
            if (!file.Read(at, row))
                return nullptr;
            at += rowBytes;
        } else {
            packed.resize(static_cast<size_t>(lengths[y]));
            if (!file.Read(at, packed) || !Unpack(packed, row))
                return nullptr;
            at += lengths[y];
        }
        PutRow(plane.get(), header, y, row);
    }
    return plane;
}

// FreeImage's PSD loader, given PSD_CMYK, gives a CMYK image CMYK pixels but marks them so
// only when the file holds a profile.
bool IsCmyk(const TFileBytes& file) {
    const std::optional<THeader> header = ReadHeader(file);
    return header && header->mode == CmykMode;
}

// FreeImage's PSD loader leaves the transparency of a CMYK composite out, given PSD_CMYK or
// not. That of an RGB one it keeps as the file stores it, colours and all (Photoshop blends
// partly transparent ones with white), and so is this kept.
TFreeImagePtr CmykAlpha(FIBITMAP* read, const TFileBytes& file) {
    const std::optional<THeader> header = ReadHeader(file);
    if (!header || header->mode != CmykMode || header->channels <= FirstExtraChannel ||
        (header->depth != 8 && header->depth != 16) || FreeImage_GetWidth(read) != header->width ||
        FreeImage_GetHeight(read) != header->height)
        return nullptr;
    const unsigned lengthSize = header->large ? 8 : 4;
    const std::optional<uint64_t> colourModeEnd = SectionEnd(file, 26, 4);
    const std::optional<uint64_t> resourcesEnd =
        colourModeEnd ? SectionEnd(file, *colourModeEnd, 4) : std::nullopt;
    const std::optional<uint64_t> layersEnd =
        resourcesEnd ? SectionEnd(file, *resourcesEnd, lengthSize) : std::nullopt;
    if (!layersEnd ||
        !CompositeIsTransparent(file, *header, *resourcesEnd + lengthSize, *layersEnd))
        return nullptr;
    return ReadChannel(file, *header, *layersEnd, FirstExtraChannel);
}

} // namespace

const TFormatHooks PsdHooks{
    .maxPixelsPerByte = uint64_t{1} << 17,
    .cmykLoadFlag = PSD_CMYK,
    .cmykUnmarked = IsCmyk,
    .cmykAlpha = CmykAlpha,
};
