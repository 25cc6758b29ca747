// Decoder process; the orientation is the file's, as hostile as the rest of it.
#include "Upright.h"

#include "Exif.h"
#include "FormatHooks.h"

namespace {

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

bool TurnUpright(TFreeImagePtr& image, FREE_IMAGE_FORMAT format, const TFileBytes& file,
                 bool byOwnReader) {
    const TFormatHooks& hooks = FormatHooks(format);
    if (!image || !hooks.orientation || !FreeImage_HasPixels(image.get()))
        return false;
    const TOrientation orientation = hooks.orientation(image.get(), file);
    if (orientation.file <= 1 || !Turn(image, byOwnReader ? orientation.file : orientation.left))
        return false;
    MarkUpright(image.get());
    return true;
}
