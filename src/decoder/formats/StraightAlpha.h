// Decoder process; the pixels are the file's, as hostile as the rest of it.
#pragma once

#include <FreeImage.h>

// Divides the colours of a 32-bit RGBA or an RGBA16 image back by its alpha, in place:
// premultiplied colours made straight, as FreeImage's images are. Where alpha is 0 nothing
// of the colour is left. Other images are left alone.
void DivideByAlpha(FIBITMAP* image);
// The same for a CMYK image of 32 bits or of RGBA16 (its four inks) and its alpha apart, an
// 8-bit grey or a FIT_UINT16 image of its size.
void DivideInksByAlpha(FIBITMAP* cmyk, FIBITMAP* alpha);
