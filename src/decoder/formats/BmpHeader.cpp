#include "BmpHeader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t FileHeaderBytes = 14;
constexpr uint32_t ShortInfoBytes = 40;
constexpr uint32_t LongestInfoBytes = 124;
constexpr uint32_t MaskBytes = 12;

// Offsets in the file.
constexpr size_t FileSizeAt = 2;
constexpr size_t PixelsOffsetAt = 10;
constexpr size_t InfoSizeAt = 14;
constexpr size_t WidthAt = 18;
constexpr size_t HeightAt = 22;
constexpr size_t BitCountAt = 28;
constexpr size_t CompressionAt = 30;
constexpr size_t AlphaMaskAt = 66;
constexpr size_t ColourSpaceAt = 70;
constexpr size_t ProfileDataAt = 126;
constexpr size_t ProfileSizeAt = 130;

constexpr uint32_t Uncompressed = 0;
constexpr uint32_t Rle4 = 2;
constexpr uint32_t BitFields = 3;
constexpr uint32_t AlphaBitFields = 6;
// 'MBED', as the header stores it: a profile of its own.
constexpr uint32_t EmbeddedProfile = 0x4D424544;
// Far beyond any real profile, which the program would not take anyway.
constexpr uint32_t MostProfileBytes = uint32_t{16} << 20;
// What the decoder lets FreeImage's loaders read past the end of a file (FileSource.h), so
// that a file cut short shows what there is of it as it would with a 40-byte header.
constexpr uint64_t MinPastEndAllowance = uint64_t{16} << 20;

void Put32(std::span<std::byte> at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        at[i] = static_cast<std::byte>(value >> (8 * i));
}

// The bytes of one row as FreeImage's loader counts them, padded to four; none for a depth
// it does not read.
std::optional<uint64_t> RowBytes(uint64_t width, unsigned bitCount) {
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return ((width * bitCount + 7) / 8 + 3) & ~uint64_t{3};
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<TBmpShortHeader> ShortenBmpHeader(const TFileBytes& file) {
    std::array<std::byte, FileHeaderBytes + LongestInfoBytes> header{};
    const std::span<const std::byte> at(header);
    if (!file.Read(0, std::span(header).first(FileHeaderBytes + ShortInfoBytes)) ||
        header[0] != std::byte{'B'} || header[1] != std::byte{'M'})
        return std::nullopt;
    TBmpShortHeader shortened;
    const uint32_t infoBytes = Get32(at.subspan(InfoSizeAt), false);
    uint32_t compression = shortened.compression = Get32(at.subspan(CompressionAt), false);
    // Debian's loader refuses run-length coded 8-bit files whose last row ends with its
    // end-of-line code, as all writers end them, before the end of the bitmap.
    if (infoBytes != 52 && infoBytes != 56 && infoBytes != 108 && infoBytes != 124 &&
        (infoBytes != ShortInfoBytes || compression != BmpRle8))
        return std::nullopt;
    const uint64_t headersEnd = FileHeaderBytes + infoBytes;
    if (!file.Read(0, std::span(header).first(headersEnd)))
        return std::nullopt;
    const uint32_t pixelsAt = Get32(at.subspan(PixelsOffsetAt), false);
    if (pixelsAt < headersEnd || pixelsAt >= file.Size())
        return std::nullopt;
    shortened.pixelsAt = pixelsAt;

    const auto width = static_cast<int32_t>(Get32(at.subspan(WidthAt), false));
    const auto height = static_cast<int32_t>(Get32(at.subspan(HeightAt), false));
    const unsigned bitCount = Get16(at.subspan(BitCountAt), false);
    // FreeImage's loader counts a row's bytes in 32 bits, and a run-length coded 4-bit
    // image's pixels in an int.
    const auto rows = static_cast<uint64_t>(std::abs(int64_t{height}));
    const std::optional<uint64_t> rowBytes =
        width > 0 ? RowBytes(static_cast<uint64_t>(width), bitCount) : std::nullopt;
    if (width <= 0 || height == INT32_MIN || (rowBytes && *rowBytes > INT32_MAX) ||
        (compression == Rle4 && static_cast<uint64_t>(width) * rows > INT32_MAX))
        return std::nullopt;
    const bool masks = compression == BitFields || compression == AlphaBitFields;
    if (masks && bitCount < 16)
        return std::nullopt;
    if ((compression == Uncompressed || masks) && rowBytes) {
        shortened.pixelBytes = *rowBytes * rows;
        const uint64_t allowance = std::max(MinPastEndAllowance, file.Size());
        if (shortened.pixelBytes > file.Size() - pixelsAt + allowance)
            return std::nullopt;
    }

    // The loader reads three masks after a 40-byte header, for BI_ALPHABITFIELDS as well;
    // the alpha mask it would not use.
    const uint32_t kept = ShortInfoBytes + (masks ? MaskBytes : 0);
    const uint32_t cut = infoBytes - kept;
    shortened.startBytes = FileHeaderBytes + kept;
    shortened.restAt = headersEnd;
    shortened.bytes = shortened.startBytes + (file.Size() - headersEnd);
    const std::span<std::byte> start(shortened.start);
    std::memcpy(start.data(), header.data(), shortened.startBytes);
    Put32(start.subspan(FileSizeAt),
          static_cast<uint32_t>(std::min<uint64_t>(shortened.bytes, UINT32_MAX)));
    Put32(start.subspan(PixelsOffsetAt), pixelsAt - cut);
    Put32(start.subspan(InfoSizeAt), ShortInfoBytes);
    if (compression == AlphaBitFields)
        compression = BitFields;
    Put32(start.subspan(CompressionAt), compression);

    // A 52-byte header has no mask of alpha, as a 40-byte one has none.
    shortened.alphaUnused = bitCount == 32 && masks && headersEnd >= AlphaMaskAt + 4 &&
                            Get32(at.subspan(AlphaMaskAt), false) == 0;
    if (infoBytes == LongestInfoBytes &&
        Get32(at.subspan(ColourSpaceAt), false) == EmbeddedProfile) {
        // Its offset counts from the start of the info header.
        const uint64_t profileAt = FileHeaderBytes + Get32(at.subspan(ProfileDataAt), false);
        const uint32_t profileBytes = Get32(at.subspan(ProfileSizeAt), false);
        if (profileBytes > 0 && profileBytes <= MostProfileBytes && profileAt < file.Size() &&
            profileBytes <= file.Size() - profileAt) {
            shortened.profileAt = profileAt;
            shortened.profileBytes = profileBytes;
        }
    }
    return shortened;
}
