// Decoder process; what it is given is the program's own reading of a file.
#include "HeaderImage.h"

#include "HeaderOnly.h"

#include <limits>

// Allocated as the loaders allocate theirs, which gives an 8-bit image its palette of greys.
TFreeImagePtr ImageWithoutPixels(uint32_t width, uint32_t height, unsigned bpp) {
    constexpr auto Most = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if ((bpp != 8 && bpp != 24 && bpp != 32) || width == 0 || height == 0 || width > Most ||
        height > Most)
        return nullptr;
    const bool masked = bpp != 8;
    return TFreeImagePtr(FreeImage_AllocateHeaderT(
        TRUE, FIT_BITMAP, static_cast<int>(width), static_cast<int>(height), static_cast<int>(bpp),
        masked ? FI_RGBA_RED_MASK : 0, masked ? FI_RGBA_GREEN_MASK : 0,
        masked ? FI_RGBA_BLUE_MASK : 0));
}
