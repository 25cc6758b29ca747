// Decoder process: the pixels and the profile are the file's, untrusted.
#pragma once

#include "FileBytes.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

// The CMYK profile assumed for CMYK images that carry none, and the Debian package that
// ships it.
inline constexpr char StandardCmykProfilePath[] =
    "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// How to load a file so that CMYK pixels come as stored, and what FreeImage then makes of them.
struct TCmykReading {
    int loadFlag = 0; // TFormatHooks::cmykLoadFlag
    // The loader gives cyan and yellow swapped (TFormatHooks::cmykChannelsSwapped).
    bool cyanYellowSwapped = false;
    // The loader gives CMYK pixels without FreeImage's mark (TFormatHooks::cmykUnmarked).
    bool unmarked = false;
};
// What a CMYK image of format in file would need, as the format's home tells it.
TCmykReading PrepareCmykReading(FREE_IMAGE_FORMAT format, const TFileBytes& file);

// Reads the profile assumed for CMYK images without one of their own; false, and none
// assumed, when it cannot be read. Call before the file system is out of reach.
bool LoadStandardCmykProfile(const char* path = StandardCmykProfilePath);

// Turns an image of CMYK pixels into the RGB image the format's loader gives by default:
// 24 bits, or 16 bits a channel from 16-bit samples; with alpha, the alpha of the pixels
// (TFormatHooks::cmykAlpha) where it is of the image's size and depth, 32 bits or
// FIT_RGBA16. Converted by lcms2 from the image's own profile, else from the standard one,
// else with the arithmetic FreeImage's loaders use. The image then carries lcms2's sRGB
// profile, which its pixels now are in, and keeps its metadata, resolution and thumbnail.
// Other images are left alone. False when there was nothing to convert; when memory runs
// out the image is dropped and the answer is true.
bool ConvertCmykToRgb(TFreeImagePtr& image, const TCmykReading& reading = {},
                      FIBITMAP* alpha = nullptr);
