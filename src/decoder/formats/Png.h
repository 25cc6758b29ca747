// Decoder process: what is special about PNG files; the bytes are the file's, as hostile as
// the rest of it.
#pragma once

#include "Animation.h"
#include "FileBytes.h"

#include <FreeImage.h>

#include <vector>

// What a PNG file holds that the FreeImage of Debian does not read: its ICC profile (iCCP)
// and its EXIF block (eXIf). Each is empty when the file has none, or one that is damaged,
// too large, or after the image data.
struct TPngChunks {
    std::vector<std::byte> profile; // inflated
    std::vector<std::byte> exif;    // a TIFF structure
};
TPngChunks ReadPngChunks(const TFileBytes& file, bool withProfile);

// The frames of an animated PNG (Apng.cpp), or the one picture of a still one.
std::unique_ptr<TAnimation> OpenApng(const TFileBytes& file);
