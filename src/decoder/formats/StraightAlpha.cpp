/*
 * Turns premultiplied pixels straight in place, rounding to the nearest value and clamping at the
 * channel's maximum. Two entry points check the image's type and depth and pick the 8-bit or
 * 16-bit instance of a template loop; one takes alpha from the pixel itself, the other from a
 * second image.
 */
#include "StraightAlpha.h"

#include <algorithm>

namespace {

// Divides each colour of a pixel of four channels of T back by its alpha.
template <typename T, int Red, int Green, int Blue, int Alpha> void Divide(FIBITMAP* image) {
    constexpr unsigned Max = sizeof(T) == 1 ? 0xFF : 0xFFFF;
    const unsigned width = FreeImage_GetWidth(image);
    // Rows may be padded, so each is fetched by its own scan line.
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y) {
        T* pixel = reinterpret_cast<T*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
        for (unsigned x = 0; x < width; ++x, pixel += 4) {
            const unsigned alpha = pixel[Alpha];
            // Zero would divide by zero, and full alpha would change nothing.
            if (alpha == 0 || alpha == Max)
                continue;
            // In 8 bits, 64 under alpha 128 gives (64 * 255 + 64) / 128 = 128; 200 under alpha 100
            // gives 510, cut to 255. The 16-bit extreme, 65535 * 65535 + 32767, still fits 32 bits
            // unsigned.
            for (const int channel : {Red, Green, Blue})
                pixel[channel] =
                    static_cast<T>(std::min(Max, (pixel[channel] * Max + alpha / 2) / alpha));
        }
    }
}

// T is the sample type of both images, which must be of equal size: the loops are bounded by cmyk
// alone.
template <typename T> void DivideInks(FIBITMAP* cmyk, FIBITMAP* alphas) {
    constexpr unsigned Max = sizeof(T) == 1 ? 0xFF : 0xFFFF;
    const unsigned width = FreeImage_GetWidth(cmyk);
    for (unsigned y = 0; y < FreeImage_GetHeight(cmyk); ++y) {
        T* pixel = reinterpret_cast<T*>(FreeImage_GetScanLine(cmyk, static_cast<int>(y)));
        const T* alpha =
            reinterpret_cast<const T*>(FreeImage_GetScanLine(alphas, static_cast<int>(y)));
        for (unsigned x = 0; x < width; ++x, pixel += 4) {
            const unsigned a = alpha[x];
            if (a == 0 || a == Max)
                continue;
            for (int ink = 0; ink < 4; ++ink)
                pixel[ink] = static_cast<T>(std::min(Max, (pixel[ink] * Max + a / 2) / a));
        }
    }
}

} // namespace

void DivideByAlpha(FIBITMAP* image) {
    if (!image || !FreeImage_HasPixels(image))
        return;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    if (type == FIT_BITMAP && FreeImage_GetBPP(image) == 32 &&
        FreeImage_GetColorType(image) == FIC_RGBALPHA)
        Divide<BYTE, FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA>(image);
    else if (type == FIT_RGBA16)
        Divide<WORD, 0, 1, 2, 3>(image);
}

void DivideInksByAlpha(FIBITMAP* cmyk, FIBITMAP* alpha) {
    if (!cmyk || !alpha || !FreeImage_HasPixels(cmyk) || !FreeImage_HasPixels(alpha) ||
        FreeImage_GetWidth(cmyk) != FreeImage_GetWidth(alpha) ||
        FreeImage_GetHeight(cmyk) != FreeImage_GetHeight(alpha))
        return;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(cmyk);
    // Both depths must match; a mixed pair is left unchanged.
    if (type == FIT_BITMAP && FreeImage_GetBPP(cmyk) == 32 && FreeImage_GetBPP(alpha) == 8)
        DivideInks<BYTE>(cmyk, alpha);
    else if (type == FIT_RGBA16 && FreeImage_GetImageType(alpha) == FIT_UINT16)
        DivideInks<WORD>(cmyk, alpha);
}
