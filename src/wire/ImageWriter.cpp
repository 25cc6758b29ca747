// The decoder and the program; trusts FreeImage's accessors only.
#include "ImageWriter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t NoDescription = TTagFixed::NoDescription;

class TWriter {
public:
    template <typename T> void Put(const T& value) { PutBytes(&value, sizeof value); }
    void PutBytes(const void* data, size_t size) {
        const auto* begin = static_cast<const std::byte*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
    }
    std::vector<std::byte> bytes;
};

bool PutTag(TWriter& out, int model, FITAG* tag) {
    const char* key = FreeImage_GetTagKey(tag);
    const char* description = FreeImage_GetTagDescription(tag);
    const void* value = FreeImage_GetTagValue(tag);
    TTagFixed fixed{};
    fixed.model = model;
    fixed.id = FreeImage_GetTagID(tag);
    fixed.type = static_cast<uint16_t>(FreeImage_GetTagType(tag));
    fixed.count = FreeImage_GetTagCount(tag);
    fixed.length = FreeImage_GetTagLength(tag);
    fixed.keySize = key ? static_cast<uint32_t>(std::strlen(key)) : 0;
    fixed.descriptionSize =
        description ? static_cast<uint32_t>(std::strlen(description)) : NoDescription;
    if (!value && fixed.length > 0)
        return false;
    out.Put(fixed);
    out.PutBytes(key ? key : "", fixed.keySize);
    if (description)
        out.PutBytes(description, fixed.descriptionSize);
    out.PutBytes(value ? value : "", fixed.length);
    return true;
}

bool PutImage(TWriter& out, TEncodedImage& encoded, FIBITMAP* image, TPixelPlacer placed,
              bool withThumbnail) {
    if (!FreeImage_HasPixels(image))
        return false;
    const TLayout layout = LayoutOf(image);
    const bool palettised = layout.type == FIT_BITMAP && layout.bpp <= 8;
    FIICCPROFILE* icc = FreeImage_GetICCProfile(image);
    FIBITMAP* thumbnail = withThumbnail ? FreeImage_GetThumbnail(image) : nullptr;

    unsigned tagCount = 0;
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
        tagCount += FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), image);

    TImageFixed fixed{};
    fixed.layout = layout;
    fixed.dotsPerMeterX = FreeImage_GetDotsPerMeterX(image);
    fixed.dotsPerMeterY = FreeImage_GetDotsPerMeterY(image);
    fixed.colorsUsed = FreeImage_GetPalette(image) ? FreeImage_GetColorsUsed(image) : 0;
    fixed.transparent = palettised && FreeImage_IsTransparent(image) ? 1 : 0;
    fixed.transparencyCount = palettised ? FreeImage_GetTransparencyCount(image) : 0;
    fixed.hasBackground = FreeImage_GetBackgroundColor(image, &fixed.background) ? 1 : 0;
    fixed.iccFlags = icc ? icc->flags : 0;
    fixed.iccSize = icc && icc->data ? icc->size : 0;
    fixed.tagCount = tagCount;
    fixed.hasThumbnail = thumbnail ? 1 : 0;
    fixed.pixelSize = uint64_t{FreeImage_GetPitch(image)} * layout.height;
    const auto* bits = reinterpret_cast<const std::byte*>(FreeImage_GetBits(image));
    const std::optional<uint64_t> inPlace = placed ? placed(bits, fixed.pixelSize) : std::nullopt;
    // Blocks to be written follow everything else, on cache lines.
    fixed.pixelOffset = inPlace ? *inPlace : (encoded.pixelBytes + 63) & ~uint64_t{63};
    encoded.blocks.push_back({bits, fixed.pixelSize, fixed.pixelOffset, inPlace.has_value()});
    encoded.pixelBytes = std::max(encoded.pixelBytes, fixed.pixelOffset + fixed.pixelSize);

    out.Put(fixed);
    if (fixed.colorsUsed > 0)
        out.PutBytes(FreeImage_GetPalette(image), fixed.colorsUsed * sizeof(RGBQUAD));
    if (fixed.transparencyCount > 0)
        out.PutBytes(FreeImage_GetTransparencyTable(image), fixed.transparencyCount);
    if (fixed.iccSize > 0)
        out.PutBytes(icc->data, fixed.iccSize);

    unsigned written = 0;
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        // FreeImage 3.18 reads past the end of a model that is there but holds no tags, as
        // some TIFFs leave their Exif model.
        if (FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), image) == 0)
            continue;
        FITAG* tag = nullptr;
        FIMETADATA* search =
            FreeImage_FindFirstMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), image, &tag);
        if (!search)
            continue;
        bool ok = true;
        do {
            ok = ok && PutTag(out, model, tag);
            ++written;
        } while (FreeImage_FindNextMetadata(search, &tag));
        FreeImage_FindCloseMetadata(search);
        if (!ok)
            return false;
    }
    if (written != tagCount)
        return false;
    return !thumbnail || PutImage(out, encoded, thumbnail, placed, false);
}

} // namespace

std::optional<TEncodedImage> EncodeImage(FIBITMAP* image, TPixelPlacer placed, uint64_t freeFrom) {
    if (!image)
        return std::nullopt;
    TEncodedImage encoded;
    encoded.pixelBytes = freeFrom;
    encoded.freeFrom = freeFrom;
    TWriter body;
    if (!PutImage(body, encoded, image, placed, true) || body.bytes.size() > MaxRecordLength)
        return std::nullopt;
    encoded.record = MakeRecord(TRecordKind::Image, body.bytes);
    return encoded;
}
