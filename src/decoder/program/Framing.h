// Decoder process; the frame is the file's, as hostile as the rest of it.
#pragma once

#include "FormatHooks.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

// The layout of the picture frame makes of an image of header's layout: an image without
// pixels of the frame's size, in float RGBA, as the rest of the frame is transparent. None
// where header is not the image the frame was read for (its width and height), or is of a
// type other than float grey, RGB or RGBA.
TFreeImagePtr FramedHeader(FIBITMAP* header, const TFrame& frame);

// Replaces image by the picture frame makes of it, of FramedHeader's layout: its pixels at
// their place, the rest transparent, what lies outside the frame cut off; metadata, profile
// and resolution kept. An image without pixels gives one without pixels. False, the image
// left as it is, where FramedHeader would give none or the picture cannot be allocated.
bool PlaceInFrame(TFreeImagePtr& image, const TFrame& frame);
