#include "Orientation.h"

#include "DecoderRecords.h"
#include "PngChunks.h"
#include "TiffDirectory.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t Upright = 1;
constexpr char ExifMarker[] = "Exif\0";

// An EXIF block's TIFF structure: after "Exif\0\0" where the writer put one.
std::span<const std::byte> TiffOfExif(std::span<const std::byte> exif) {
    if (exif.size() >= 6 && std::memcmp(exif.data(), ExifMarker, 6) == 0)
        return exif.subspan(6);
    return exif;
}

uint16_t ValidOrientation(const std::optional<TTiffDirectory>& directory) {
    return directory && directory->orientation >= 1 && directory->orientation <= 8
               ? directory->orientation
               : 0;
}

// The EXIF chunk of a WebP file, whose RIFF chunks follow its 12-byte header.
uint16_t WebPOrientation(const TFileBytes& file) {
    std::array<std::byte, 12> header;
    if (!file.Read(0, header) || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WEBP", 4) != 0)
        return 0;
    const uint64_t end =
        std::min<uint64_t>(file.Size(), uint64_t{Get32(std::span(header).subspan(4), false)} + 8);
    uint64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= end; ++chunk) {
        std::array<std::byte, 8> head;
        if (!file.Read(at, head))
            return 0;
        const uint64_t size = Get32(std::span(head).subspan(4), false);
        if (std::memcmp(head.data(), "EXIF", 4) == 0) {
            if (size > end - at - 8)
                return 0;
            std::array<std::byte, 6> marker;
            const bool marked = size >= 6 && file.Read(at + 8, marker) &&
                                std::memcmp(marker.data(), ExifMarker, 6) == 0;
            const uint64_t base = at + 8 + (marked ? 6 : 0);
            const uint64_t limit = at + 8 + size;
            return ValidOrientation(ReadTiffDirectory(
                [&file, limit](uint64_t offset, std::span<std::byte> out) {
                    return offset <= limit && out.size() <= limit - offset &&
                           file.Read(offset, out);
                },
                base));
        }
        at += 8 + size + (size & 1);
    }
    return 0;
}

// libtiff's RGBA reader, which FreeImage uses for YCbCr and CIE Lab images, applies the
// flips of the orientation itself, but not the turns by a quarter: what is left to do.
uint16_t AfterRgbaReader(uint16_t orientation) {
    switch (orientation) {
    case 5:
    case 7:
        return 5;
    case 6:
    case 8:
        return 7;
    default:
        return Upright;
    }
}

// The file's orientation, and through left what is still to be done to what FreeImage loaded.
uint16_t TiffOrientation(const TFileBytes& file, uint16_t& left) {
    const std::optional<TTiffDirectory> directory = ReadTiffDirectory(
        [&file](uint64_t offset, std::span<std::byte> out) { return file.Read(offset, out); });
    const uint16_t orientation = ValidOrientation(directory);
    left = orientation;
    if (orientation == 0 || !directory->hasPhotometric)
        return orientation;
    switch (directory->photometric) {
    case 6:  // YCbCr
    case 8:  // CIE L*a*b*
    case 9:  // ICC L*a*b*
    case 10: // ITU L*a*b*
        left = AfterRgbaReader(orientation);
        break;
    default:
        break;
    }
    return orientation;
}

FITAG* FindTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key) {
    FITAG* tag = nullptr;
    return FreeImage_GetMetadata(model, image, key, &tag) ? tag : nullptr;
}

// A JPEG's orientation, as its loader parsed it from the EXIF block.
uint16_t JpegOrientation(FIBITMAP* image) {
    FITAG* tag = FindTag(image, FIMD_EXIF_MAIN, "Orientation");
    if (!tag || FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) != 1 ||
        FreeImage_GetTagLength(tag) != 2)
        return 0;
    const auto value = *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
    return value >= 1 && value <= 8 ? value : 0;
}

// Orientation 1 wherever FreeImage keeps it: the parsed tag, and the raw EXIF block its
// writers put back into JPEG files.
void MarkUpright(FIBITMAP* image) {
    if (FITAG* tag = FindTag(image, FIMD_EXIF_MAIN, "Orientation");
        tag && FreeImage_GetTagType(tag) == FIDT_SHORT && FreeImage_GetTagCount(tag) == 1 &&
        FreeImage_GetTagLength(tag) == 2) {
        WORD value = Upright;
        FreeImage_SetTagValue(tag, &value);
    }
    FITAG* raw = FindTag(image, FIMD_EXIF_RAW, "ExifRaw");
    if (!raw || !FreeImage_GetTagValue(raw))
        return;
    const auto* data = static_cast<const std::byte*>(FreeImage_GetTagValue(raw));
    std::vector<std::byte> block(data, data + FreeImage_GetTagLength(raw));
    const std::span<const std::byte> tiff = TiffOfExif(block);
    const std::optional<TTiffDirectory> directory = ReadTiffDirectory(tiff);
    if (!directory || !directory->orientationAt)
        return;
    const size_t at = static_cast<size_t>(tiff.data() - block.data()) + *directory->orientationAt;
    block[at] = directory->bigEndian ? std::byte{0} : std::byte{Upright};
    block[at + 1] = directory->bigEndian ? std::byte{Upright} : std::byte{0};
    FreeImage_SetTagValue(raw, block.data());
}

// What the image holds besides its pixels and metadata, which FreeImage_Rotate leaves out.
void CopyAttributes(FIBITMAP* from, FIBITMAP* to) {
    FreeImage_CloneMetadata(to, from);
    if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(from); icc && icc->size > 0) {
        if (FIICCPROFILE* copy = FreeImage_CreateICCProfile(to, icc->data, icc->size))
            copy->flags = icc->flags;
    }
    // A quarter turn swaps the axes the resolution is of.
    FreeImage_SetDotsPerMeterX(to, FreeImage_GetDotsPerMeterY(from));
    FreeImage_SetDotsPerMeterY(to, FreeImage_GetDotsPerMeterX(from));
    RGBQUAD background;
    if (FreeImage_GetBackgroundColor(from, &background))
        FreeImage_SetBackgroundColor(to, &background);
    if (FreeImage_GetTransparencyCount(from) > 0) {
        FreeImage_SetTransparencyTable(to, FreeImage_GetTransparencyTable(from),
                                       static_cast<int>(FreeImage_GetTransparencyCount(from)));
        FreeImage_SetTransparent(to, FreeImage_IsTransparent(from));
    }
    if (FIBITMAP* thumbnail = FreeImage_GetThumbnail(from))
        FreeImage_SetThumbnail(to, thumbnail);
}

// A quarter turn, counter-clockwise for 90; the image is replaced. FreeImage turns most
// layouts but 4 and 16 bits a pixel, which are widened first.
bool TurnQuarter(TFreeImagePtr& image, double degrees) {
    TFreeImagePtr widened;
    FIBITMAP* source = image.get();
    if (FreeImage_GetImageType(source) == FIT_BITMAP && FreeImage_GetBPP(source) == 4)
        widened.reset(FreeImage_ConvertTo8Bits(source));
    else if (FreeImage_GetImageType(source) == FIT_BITMAP && FreeImage_GetBPP(source) == 16)
        widened.reset(FreeImage_ConvertTo24Bits(source));
    if (widened) {
        CopyAttributes(source, widened.get());
        // Not a turn: the resolution stays as it was.
        FreeImage_SetDotsPerMeterX(widened.get(), FreeImage_GetDotsPerMeterX(source));
        FreeImage_SetDotsPerMeterY(widened.get(), FreeImage_GetDotsPerMeterY(source));
        source = widened.get();
    }
    TFreeImagePtr turned(FreeImage_Rotate(source, degrees, nullptr));
    if (!turned)
        return false;
    CopyAttributes(source, turned.get());
    image = std::move(turned);
    return true;
}

// Turns the image as orientation says its stored rows are to be shown.
bool Turn(TFreeImagePtr& image, uint16_t orientation) {
    FIBITMAP* dib = image.get();
    switch (orientation) {
    case 1:
        return true;
    case 2:
        return FreeImage_FlipHorizontal(dib);
    case 3:
        return FreeImage_FlipHorizontal(dib) && FreeImage_FlipVertical(dib);
    case 4:
        return FreeImage_FlipVertical(dib);
    case 5: // transposed
        return TurnQuarter(image, 90) && FreeImage_FlipVertical(image.get());
    case 6:
        return TurnQuarter(image, -90);
    case 7: // transversed
        return TurnQuarter(image, -90) && FreeImage_FlipVertical(image.get());
    case 8:
        return TurnQuarter(image, 90);
    default:
        return false;
    }
}

} // namespace

int LoadFlags(FREE_IMAGE_FORMAT, int flags, uint32_t) {
    // Not JPEG_EXIFROTATE: the JPEG loader's turn drops the image's profile, and with it the
    // mark that its pixels are CMYK. JPEGs are turned here, by the same rule as the rest.
    return flags;
}

uint32_t TurnUpright(TFreeImagePtr& image, FREE_IMAGE_FORMAT format, const TFileBytes& file,
                     uint32_t requests) {
    if (!image || (requests & RequestUpright) == 0 || !FreeImage_HasPixels(image.get()))
        return 0;
    uint16_t orientation = 0;
    uint16_t left = 0;
    switch (format) {
    case FIF_JPEG:
        orientation = left = JpegOrientation(image.get());
        break;
    case FIF_TIFF:
        orientation = TiffOrientation(file, left);
        break;
    case FIF_WEBP:
        orientation = left = WebPOrientation(file);
        break;
    case FIF_PNG:
        orientation = left =
            ValidOrientation(ReadTiffDirectory(TiffOfExif(ReadPngChunks(file, false).exif)));
        break;
    default:
        return 0;
    }
    if (orientation <= Upright || !Turn(image, left))
        return 0;
    MarkUpright(image.get());
    return AppliedUpright;
}
