#pragma once

#include <FreeImage.h>

#include <atomic>

class TBitmap32;

// Copies src into bitmap (upright, alpha unchanged). src is only read and stays the caller's.
// Once stop, when given, turns true (from any thread), the copy ends between rows and
// fails, leaving the bitmap resized but not wholly written.
bool CopyToBitmap32(FIBITMAP* src, TBitmap32* bitmap, const std::atomic<bool>* stop = nullptr);

// Makes a new 32-bit standard image from the bitmap; the caller owns it. None when the
// bitmap is missing or empty, or when FreeImage cannot allocate, and once stop turns true.
FIBITMAP* CreateFromBitmap32(const TBitmap32* bitmap, const std::atomic<bool>* stop = nullptr);
