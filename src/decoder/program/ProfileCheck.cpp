#include "ProfileCheck.h"

#include "LcmsHandles.h"
#include "Wire.h"

#include <lcms2.h>

#include <memory>
#include <vector>

namespace {

// The pixel layout a profile of this space is converted from, for this image; 0 when such a
// profile does not describe its pixels.
cmsUInt32Number InputFormat(cmsColorSpaceSignature space, FIBITMAP* image) {
    const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(image);
    switch (space) {
    case cmsSigRgbData:
        return TYPE_RGB_8;
    case cmsSigGrayData:
        return colour == FIC_MINISBLACK || colour == FIC_MINISWHITE ? TYPE_GRAY_8 : 0;
    case cmsSigCmykData:
        return colour == FIC_CMYK ? TYPE_CMYK_8 : 0;
    default:
        return 0;
    }
}

std::vector<BYTE> Canonical(const FIICCPROFILE& profile, FIBITMAP* image) {
    // A context of its own: nothing lcms2 keeps between calls outlives this profile.
    const TLcmsContext context(cmsCreateContext(nullptr, nullptr));
    if (!context)
        return {};
    const auto ctx = static_cast<cmsContext>(context.get());
    const TLcmsProfile opened(cmsOpenProfileFromMemTHR(ctx, profile.data, profile.size));
    if (!opened)
        return {};
    const cmsUInt32Number format = InputFormat(cmsGetColorSpace(opened.get()), image);
    if (format == 0)
        return {};
    const TLcmsProfile srgb(cmsCreate_sRGBProfileTHR(ctx));
    if (!srgb)
        return {};
    const TLcmsTransform transform(cmsCreateTransformTHR(ctx, opened.get(), format, srgb.get(),
                                                         TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!transform)
        return {};
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(opened.get(), nullptr, &size) || size == 0)
        return {};
    std::vector<BYTE> bytes(size);
    if (!cmsSaveProfileToMem(opened.get(), bytes.data(), &size) || size != bytes.size())
        return {};
    return bytes;
}

} // namespace

void CanonicaliseProfile(FIBITMAP* image) {
    FIICCPROFILE* profile = image ? FreeImage_GetICCProfile(image) : nullptr;
    if (!profile || !profile->data || profile->size <= 0)
        return;
    const WORD flags = profile->flags;
    std::vector<BYTE> bytes = Canonical(*profile, image);
    FreeImage_DestroyICCProfile(image);
    // What the program takes: a larger profile would cost it the image.
    if (!bytes.empty() && bytes.size() <= MaxProfileBytes)
        profile = FreeImage_CreateICCProfile(image, bytes.data(), static_cast<long>(bytes.size()));
    if (profile)
        profile->flags = flags;
}
