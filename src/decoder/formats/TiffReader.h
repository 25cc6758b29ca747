// Decoder process: TIFF images read through libtiff's own interface, for the files FreeImage's
// loader gets wrong or refuses; trusts nothing of the file.
#pragma once

#include "FormatHooks.h"

// The file's first image as FreeImage's loader would give it were it right
// (TOwnReader::read): grey, grey with alpha, RGB, RGBA, palette and CMYK images of 1 to 16
// bits a sample, in strips or tiles, in one plane or a plane a sample, compressed as libtiff
// reads. Grey comes as 8 bits with a grey palette, or FIT_UINT16; grey with alpha as 32-bit
// RGBA or FIT_RGBA16; RGB(A) as 24 or 32 bits, or FIT_RGB16 and FIT_RGBA16; CMYK as the
// loader gives it with TIFF_CMYK, its colour type CMYK, and its alpha, where it has one, beside
// it. Associated alpha is made straight. With headerOnly, an image without pixels of that
// layout.
TOwnRead ReadWithLibtiff(const TFileBytes& file, bool headerOnly);

// Whether the file's first image is one FreeImage's loader gives otherwise than the file
// means it, where ReadWithLibtiff reads it right (TOwnReader::readsBetter): grey with alpha,
// of 8 or 16 bits.
bool LibtiffReadsBetter(const TFileBytes& file);
