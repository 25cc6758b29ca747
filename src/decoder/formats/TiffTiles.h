// Decoder process: the file is untrusted.
#pragma once

#include <FreeImage.h>

// Whether the first image of the TIFF file read through io lies in tiles (it has a TileWidth
// or TileLength tag), as libtiff decides it. Reads the header and the first directory only,
// from the start; false for anything that is not a readable TIFF.
bool IsTiledTiff(FreeImageIO& io, fi_handle handle);
