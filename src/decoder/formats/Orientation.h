// Decoder process; the orientation is the file's, as hostile as the rest of it.
#pragma once

#include "FileBytes.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

#include <cstdint>

// FreeImage's load flags that carry out requests (TRequestBit) for a file of format: its
// flags mean different things in different formats, so they are chosen once it is known.
int LoadFlags(FREE_IMAGE_FORMAT format, int flags, uint32_t requests);

// With RequestUpright in requests, turns the image loaded from file with LoadFlags upright, as
// its EXIF orientation says, and says so: AppliedUpright, else 0. JPEG, TIFF, WebP and PNG
// images are turned here, after any CMYK conversion. A turned image keeps its metadata,
// profile and resolution, and its orientation tags then say 1, so that a saved copy is not
// turned again. The image may be replaced by a new one.
uint32_t TurnUpright(TFreeImagePtr& image, FREE_IMAGE_FORMAT format, const TFileBytes& file,
                     uint32_t requests);
