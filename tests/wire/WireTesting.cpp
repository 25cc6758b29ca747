#include "WireTesting.h"

#include "ImageTesting.h"

#include <cstring>

TWire EncodeToMemory(FIBITMAP* image) {
    TWire wire;
    const std::optional<TEncodedImage> encoded = EncodeImage(image);
    if (!encoded)
        return wire;
    wire.record = encoded->record;
    wire.pixels.resize(encoded->pixelBytes);
    for (const TPixelBlock& block : encoded->blocks)
        std::memcpy(wire.pixels.data() + block.offset, block.data, block.size);
    return wire;
}

namespace {

void AddTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key, WORD id,
            FREE_IMAGE_MDTYPE type, DWORD count, DWORD length, const void* value,
            const char* description = nullptr) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, type);
    FreeImage_SetTagCount(tag, count);
    FreeImage_SetTagLength(tag, length);
    FreeImage_SetTagValue(tag, value);
    if (description)
        FreeImage_SetTagDescription(tag, description);
    FreeImage_SetMetadata(model, image, key, tag);
    FreeImage_DeleteTag(tag);
}

} // namespace

TFreeImagePtr MakeRichImage(FREE_IMAGE_TYPE type, int bpp, int width, int height) {
    const bool is565 = type == FIT_BITMAP && bpp == 16;
    TFreeImagePtr image =
        MakeImage(type, width, height, bpp, is565 ? FI16_565_RED_MASK : 0,
                  is565 ? FI16_565_GREEN_MASK : 0, is565 ? FI16_565_BLUE_MASK : 0);
    FIBITMAP* dib = image.get();
    if (type == FIT_BITMAP && bpp <= 8) {
        BYTE table[5] = {0, 64, 128, 192, 255};
        FreeImage_SetTransparencyTable(dib, table, bpp == 1 ? 2 : 5);
        RGBQUAD background{1, 2, 3, 0};
        FreeImage_SetBackgroundColor(dib, &background);
    }
    AddIccProfile(dib);
    FreeImage_GetICCProfile(dib)->flags = FIICC_COLOR_IS_CMYK;
    FreeImage_SetDotsPerMeterX(dib, 2835);
    FreeImage_SetDotsPerMeterY(dib, 3937);

    AddTextTag(dib, FIMD_COMMENTS, "Comment", "rich");
    const DWORD longs[3] = {1, 0xFFFFFFFF, 42};
    AddTag(dib, FIMD_EXIF_MAIN, "ImageWidth", 0x100, FIDT_LONG, 3, sizeof longs, longs,
           "with a description");
    const DWORD rational[2] = {72, 1};
    AddTag(dib, FIMD_EXIF_EXIF, "XResolution", 0x11A, FIDT_RATIONAL, 1, sizeof rational, rational);
    const BYTE binary[6] = {0, 1, 0, 2, 0, 0};
    AddTag(dib, FIMD_EXIF_RAW, "ExifRaw", 0, FIDT_UNDEFINED, sizeof binary, sizeof binary, binary);
    AddTag(dib, FIMD_CUSTOM, "Empty", 7, FIDT_BYTE, 0, 0, binary);
    AddTextTag(dib, FIMD_IPTC, "Caption-Abstract", "iptc");
    const DWORD frameTime = 100;
    AddTag(dib, FIMD_ANIMATION, "FrameTime", 0x1005, FIDT_LONG, 1, 4, &frameTime);

    TFreeImagePtr thumbnail = MakeImage(FIT_BITMAP, 4, 3, 24);
    AddTextTag(thumbnail.get(), FIMD_COMMENTS, "Comment", "thumbnail");
    FreeImage_SetThumbnail(dib, thumbnail.get());
    return image;
}
