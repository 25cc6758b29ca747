// Decoder process: images without pixels, made of what a home read from a file's header.
#pragma once

#include "FreeImagePtr.h"

#include <cstdint>

// An image of width x height pixels of bpp bits (8, 24 or 32) without pixels, as a
// header-only read gives: FreeImage's masks for 24 and 32 bits, a palette of greys for 8.
// None for any other bpp, or a side beyond an int.
TFreeImagePtr ImageWithoutPixels(uint32_t width, uint32_t height, unsigned bpp);
