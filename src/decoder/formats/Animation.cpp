// Decoder process.
#include "Animation.h"

#include <climits>

// Lengthens very short frame delays (0 and 10 become 100, 11 stays) and allocates frame images.
uint32_t ShownDelay(uint32_t fileDelay) {
    return fileDelay <= 10 ? 100 : fileDelay;
}

TFreeImagePtr AllocateFramePixels(uint64_t width, uint64_t height) {
    // Checked in 64 bits before narrowing: a width of 2^32 + 1 would otherwise become 1.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return {};
    return TFreeImagePtr(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32,
                                            FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                            FI_RGBA_BLUE_MASK));
}
