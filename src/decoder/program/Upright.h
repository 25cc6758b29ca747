// Decoder process; the orientation is the file's, as hostile as the rest of it.
#pragma once

#include "FileBytes.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

#include <cstdint>

// Turns the image loaded from file upright, as its format's home reads its orientation
// (FormatHooks.h), and says whether it did. Done after any CMYK conversion. A turned image
// keeps its metadata, profile and resolution, and its orientation tags then say 1, so that a
// saved copy is not turned again. The image may be replaced by a new one. An image of the
// format's own reader (byOwnReader) comes as stored, where FreeImage's loader may have done
// part of the turn.
bool TurnUpright(TFreeImagePtr& image, FREE_IMAGE_FORMAT format, const TFileBytes& file,
                 bool byOwnReader = false);
