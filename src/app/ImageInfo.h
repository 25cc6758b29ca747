#pragma once

#include "FreeBitmap.h"

#include <FreeImage.h>
#include <QString>

class TBitmap32;

// The status bar's words for the left pane's image: "PNG · RGB, 8 bits a channel ·
// 640 x 480 · Adobe RGB (1998) · photo.png", the colour profile's name where it has one. Without
// a format and a file name for an image that came from no file; empty for no image. A file of
// several pages says which is shown ("page 3 of 10"), one of several frames that the first
// is shown, one whose CMYK pixels were converted
// says so after the kind of pixels ("RGB, 8 bits a channel · converted from CMYK"), and one
// turned as its EXIF orientation says, "turned upright". facts are those of the file the
// image was read from; none for an image of no file.
QString FreeBitmapInfo(FIBITMAP* image, const TLoadFacts& facts, const QString& fileName);

// The kind of pixels in a user's words: "RGB, 8 bits a channel", "greyscale, 16 bits",
// "256 colours".
QString ColourWords(FIBITMAP* image);
// The same in FreeImage's terms, for a tooltip: "standard bitmap · 24 bits"; empty for no
// image.
QString FreeImageTerms(FIBITMAP* image);

// Why a load did not give an image, or what is amiss with the one it gave, in plain words:
// "damaged file", "cancelled", "incomplete file, ..."; empty for an image that loaded well.
QString LoadOutcomeText(const TLoadOutcome& outcome);

// The status bar's words for the right pane's bitmap: "640 x 480"; empty when it is.
QString Bitmap32Info(const TBitmap32& bitmap);
