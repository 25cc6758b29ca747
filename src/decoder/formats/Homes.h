// The decoder and the program: the hooks each format's home defines (FormatHooks.h), for the
// table that names them.
#pragma once

#include "FormatHooks.h"

extern const TFormatHooks TiffHooks;     // Tiff.cpp
extern const TFormatHooks JpegHooks;     // Jpeg.cpp
extern const TFormatHooks PngHooks;      // Png.cpp
extern const TFormatHooks WebPHooks;     // WebP.cpp
extern const TFormatHooks GifHooks;      // Gif.cpp
extern const TFormatHooks IcoHooks;      // Ico.cpp
extern const TFormatHooks PsdHooks;      // Psd.cpp
extern const TFormatHooks SgiHooks;      // Sgi.cpp
extern const TFormatHooks PfmHooks;      // Pfm.cpp
extern const TFormatHooks Jpeg2000Hooks; // Jpeg2000.cpp: J2K and JP2
extern const TFormatHooks MngHooks;      // Mng.cpp: MNG and JNG
extern const TFormatHooks XpmHooks;      // Xpm.cpp
extern const TFormatHooks ExrHooks;      // Exr.cpp
extern const TFormatHooks PlainHooks;    // Plain.cpp: the PNM family, TGA, PCX, HDR, RAS, CUT
                                         // and PCD
