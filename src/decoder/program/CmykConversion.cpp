#include "CmykConversion.h"
#include "FormatHooks.h"
#include "LcmsHandles.h"

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::vector<BYTE>& StandardProfile() {
    static std::vector<BYTE> bytes;
    return bytes;
}

// Where each kind of CMYK pixels goes, and lcms2's names for both.
struct TPixelKinds {
    FREE_IMAGE_TYPE outputType;
    int outputBpp;
    unsigned outputChannels;
    cmsUInt32Number input;
    cmsUInt32Number output;
    // The image's alpha goes along.
    bool withAlpha;
};

// Whether alpha can be the alpha of image's pixels: of its size, and 16-bit for 16-bit ones.
bool AlphaFits(FIBITMAP* alpha, FIBITMAP* image, bool wide) {
    if (!alpha || !FreeImage_HasPixels(alpha) ||
        FreeImage_GetWidth(alpha) != FreeImage_GetWidth(image) ||
        FreeImage_GetHeight(alpha) != FreeImage_GetHeight(image))
        return false;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(alpha);
    return wide ? type == FIT_UINT16 : type == FIT_BITMAP && FreeImage_GetBPP(alpha) == 8;
}

std::optional<TPixelKinds> KindsOf(FIBITMAP* image, bool unmarked, FIBITMAP* alpha) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    const bool narrow = type == FIT_BITMAP && FreeImage_GetBPP(image) == 32;
    if (!narrow && type != FIT_RGBA16)
        return std::nullopt;
    // FreeImage_GetColorType would look through every pixel's alpha before it says no.
    if (!unmarked && (FreeImage_GetICCProfile(image)->flags & FIICC_COLOR_IS_CMYK) == 0)
        return std::nullopt;
    const bool withAlpha = AlphaFits(alpha, image, !narrow);
    if (narrow) {
#if FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR
        const cmsUInt32Number output = withAlpha ? TYPE_BGRA_8 : TYPE_BGR_8;
#else
        const cmsUInt32Number output = withAlpha ? TYPE_RGBA_8 : TYPE_RGB_8;
#endif
        return withAlpha ? TPixelKinds{FIT_BITMAP, 32, 4, TYPE_CMYK_8, output, true}
                         : TPixelKinds{FIT_BITMAP, 24, 3, TYPE_CMYK_8, output, false};
    }
    // FIRGB16 and FIRGBA16 keep red first whatever the byte order of 8-bit pixels.
    return withAlpha ? TPixelKinds{FIT_RGBA16, 64, 4, TYPE_CMYK_16, TYPE_RGBA_16, true}
                     : TPixelKinds{FIT_RGB16, 48, 3, TYPE_CMYK_16, TYPE_RGB_16, false};
}

// lcms2's transform from a CMYK profile to sRGB; none when the profile is not one lcms2
// opens as CMYK or cannot convert from.
TLcmsTransform CmykTransform(cmsContext context, const void* profile, cmsUInt32Number size,
                             const TPixelKinds& kinds) {
    if (!profile || size == 0)
        return nullptr;
    const TLcmsProfile cmyk(cmsOpenProfileFromMemTHR(context, profile, size));
    if (!cmyk || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData)
        return nullptr;
    const TLcmsProfile srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb)
        return nullptr;
    // Relative colorimetric: the colours the print shows, its paper white as white. CMYK
    // gamuts lie inside sRGB's but for a few cyans, so there is little to compress. With
    // black-point compensation, as colour managers convert by default: the ink's deepest
    // black becomes sRGB's, where without it every black shows as a dark grey.
    return TLcmsTransform(cmsCreateTransformTHR(context, cmyk.get(), kinds.input, srgb.get(),
                                                kinds.output, INTENT_RELATIVE_COLORIMETRIC,
                                                cmsFLAGS_BLACKPOINTCOMPENSATION));
}

// lcms2's own sRGB, serialised: the profile of what was converted.
std::vector<BYTE> SrgbBytes(cmsContext context) {
    const TLcmsProfile srgb(cmsCreate_sRGBProfileTHR(context));
    cmsUInt32Number size = 0;
    if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &size) || size == 0)
        return {};
    std::vector<BYTE> bytes(size);
    if (!cmsSaveProfileToMem(srgb.get(), bytes.data(), &size) || size != bytes.size())
        return {};
    return bytes;
}

// Puts alpha's values in the alpha channel of to's pixels.
void CopyAlpha(FIBITMAP* alpha, FIBITMAP* to) {
    const unsigned width = FreeImage_GetWidth(to);
    const bool wide = FreeImage_GetImageType(to) == FIT_RGBA16;
    for (unsigned y = 0; y < FreeImage_GetHeight(to); ++y) {
        const BYTE* in = FreeImage_GetScanLine(alpha, static_cast<int>(y));
        BYTE* out = FreeImage_GetScanLine(to, static_cast<int>(y));
        if (wide) {
            const auto* values = reinterpret_cast<const WORD*>(in);
            auto* pixels = reinterpret_cast<FIRGBA16*>(out);
            for (unsigned x = 0; x < width; ++x)
                pixels[x].alpha = values[x];
        } else {
            for (unsigned x = 0; x < width; ++x)
                out[4 * x + FI_RGBA_ALPHA] = in[x];
        }
    }
}

// FreeImage's loaders' own arithmetic, for when no profile will do.
template <typename T> void Naive(FIBITMAP* from, FIBITMAP* to, unsigned channelsOut) {
    constexpr uint32_t Max = sizeof(T) == 1 ? 0xFF : 0xFFFF;
    const unsigned width = FreeImage_GetWidth(from);
    for (unsigned y = 0; y < FreeImage_GetHeight(from); ++y) {
        const T* in = reinterpret_cast<const T*>(FreeImage_GetScanLine(from, y));
        T* out = reinterpret_cast<T*>(FreeImage_GetScanLine(to, y));
        for (unsigned x = 0; x < width; ++x, in += 4, out += channelsOut) {
            const uint32_t k = Max - in[3];
            const T r = static_cast<T>((Max - in[0]) * k / Max);
            const T g = static_cast<T>((Max - in[1]) * k / Max);
            const T b = static_cast<T>((Max - in[2]) * k / Max);
            if (sizeof(T) == 1) {
                out[FI_RGBA_RED] = r;
                out[FI_RGBA_GREEN] = g;
                out[FI_RGBA_BLUE] = b;
            } else {
                out[0] = r;
                out[1] = g;
                out[2] = b;
            }
        }
    }
}

} // namespace

TCmykReading PrepareCmykReading(FREE_IMAGE_FORMAT format, const TFileBytes& file) {
    const TFormatHooks& hooks = FormatHooks(format);
    return {hooks.cmykLoadFlag, hooks.cmykChannelsSwapped && hooks.cmykChannelsSwapped(file),
            hooks.cmykUnmarked && hooks.cmykUnmarked(file)};
}

bool LoadStandardCmykProfile(const char* path) {
    std::vector<BYTE>& bytes = StandardProfile();
    bytes.clear();
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return false;
    BYTE buffer[16384];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (std::ferror(file.get()))
        bytes.clear();
    return !bytes.empty();
}

bool ConvertCmykToRgb(TFreeImagePtr& image, const TCmykReading& reading, FIBITMAP* alpha) {
    FIBITMAP* from = image.get();
    const std::optional<TPixelKinds> kinds =
        from && FreeImage_HasPixels(from) ? KindsOf(from, reading.unmarked, alpha) : std::nullopt;
    if (!kinds)
        return false;
    const unsigned width = FreeImage_GetWidth(from);
    const unsigned height = FreeImage_GetHeight(from);
    TFreeImagePtr to(FreeImage_AllocateT(kinds->outputType, static_cast<int>(width),
                                         static_cast<int>(height), kinds->outputBpp,
                                         FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!to) {
        image.reset();
        return true;
    }

    if (reading.cyanYellowSwapped && kinds->input == TYPE_CMYK_8)
        for (unsigned y = 0; y < height; ++y) {
            BYTE* pixel = FreeImage_GetScanLine(from, y);
            for (unsigned x = 0; x < width; ++x, pixel += 4)
                std::swap(pixel[0], pixel[2]);
        }

    // A context of its own: nothing lcms2 keeps between calls outlives the conversion.
    const TLcmsContext context(cmsCreateContext(nullptr, nullptr));
    const auto ctx = static_cast<cmsContext>(context.get());
    TLcmsTransform transform;
    if (ctx) {
        const FIICCPROFILE* own = FreeImage_GetICCProfile(from);
        if (own && own->data && own->size > 0)
            transform =
                CmykTransform(ctx, own->data, static_cast<cmsUInt32Number>(own->size), *kinds);
        const std::vector<BYTE>& standard = StandardProfile();
        if (!transform && !standard.empty())
            transform = CmykTransform(ctx, standard.data(),
                                      static_cast<cmsUInt32Number>(standard.size()), *kinds);
    }
    if (transform) {
        // Rows lie bottom-up in both, each at its own pitch.
        cmsDoTransformLineStride(transform.get(), FreeImage_GetBits(from),
                                 FreeImage_GetBits(to.get()), width, height,
                                 FreeImage_GetPitch(from), FreeImage_GetPitch(to.get()), 0, 0);
    } else if (kinds->outputType == FIT_BITMAP) {
        Naive<BYTE>(from, to.get(), kinds->outputChannels);
    } else {
        Naive<WORD>(from, to.get(), kinds->outputChannels);
    }
    if (kinds->withAlpha)
        CopyAlpha(alpha, to.get());

    FreeImage_CloneMetadata(to.get(), from);
    FreeImage_SetDotsPerMeterX(to.get(), FreeImage_GetDotsPerMeterX(from));
    FreeImage_SetDotsPerMeterY(to.get(), FreeImage_GetDotsPerMeterY(from));
    if (FIBITMAP* thumbnail = FreeImage_GetThumbnail(from)) {
        TFreeImagePtr copy(FreeImage_Clone(thumbnail));
        ConvertCmykToRgb(copy);
        if (copy)
            FreeImage_SetThumbnail(to.get(), copy.get());
    }
    const std::vector<BYTE> srgb = ctx ? SrgbBytes(ctx) : std::vector<BYTE>{};
    if (!srgb.empty())
        FreeImage_CreateICCProfile(to.get(), const_cast<BYTE*>(srgb.data()),
                                   static_cast<long>(srgb.size()));
    image = std::move(to);
    return true;
}
