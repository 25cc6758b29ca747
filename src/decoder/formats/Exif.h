// Decoder process; the EXIF block is the file's, as hostile as the rest of it.
#pragma once

#include "TiffStructure.h"

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint16_t OrientationTag = 0x0112;
// Orientation and photometric interpretation are among the first baseline tags, and
// entries are sorted by tag: a directory is read no further than this for them.
inline constexpr size_t LeadingEntries = 512;

// An EXIF block's TIFF structure: after "Exif\0\0" where its writer put that marker.
std::span<const std::byte> TiffOfExif(std::span<const std::byte> exif);
// The orientation (1 to 8) the first directory of a structure gives; 0 for none.
uint16_t OrientationIn(const TTiffStructure& structure);
// The orientation an EXIF block gives; 0 for none.
uint16_t ExifOrientation(std::span<const std::byte> exif);
// The orientation of an image as its loader parsed it from the EXIF block; 0 for none.
uint16_t ParsedOrientation(FIBITMAP* image);
// Orientation 1 wherever FreeImage keeps it: the parsed tag, and the raw EXIF block its
// writers put back into JPEG files, so that a saved copy is not turned again.
void MarkUpright(FIBITMAP* image);
