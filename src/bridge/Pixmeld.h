#pragma once

#include <FreeImage.h>

class TBitmap32;

// Copies src into bitmap (upright, alpha unchanged). src is only read and stays the caller's.
bool CopyToBitmap32(FIBITMAP* src, TBitmap32* bitmap);

// Makes a new 32-bit standard image from the bitmap; the caller owns it. None when the
// bitmap is missing or empty, or when FreeImage cannot allocate.
FIBITMAP* CreateFromBitmap32(const TBitmap32* bitmap);
