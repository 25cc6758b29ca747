// Decoder process: the profile is the file's, untrusted.
#pragma once

#include <FreeImage.h>

// Replaces the image's ICC profile with lcms2's own serialisation of it, or removes it when
// lcms2 cannot open it or cannot convert from it to sRGB for the image's pixels: RGB profiles
// on any image, grey ones on grey images, CMYK ones on CMYK images (the rule the program's
// drawing follows). The program then parses only bytes lcms2 wrote. The profile's flags
// (FreeImage's CMYK mark, which follows the pixels) stay as they were. A profile longer than
// MaxProfileBytes is removed. Memory only.
void CanonicaliseProfile(FIBITMAP* image);
