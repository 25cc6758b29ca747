// The decoder: FreeImage's own allocation of an image without pixels, which its loaders make
// for FIF_LOAD_NOPIXELS and an own reader makes for its header-only read (TOwnReader). The
// library exports it; FreeImage.h does not declare it.
#pragma once

#include <FreeImage.h>

extern "C" {
DLL_API FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type,
                                                         int width, int height, int bpp,
                                                         unsigned red_mask, unsigned green_mask,
                                                         unsigned blue_mask);
}
