// In both processes: how many pixels a byte of a file can carry; trusts no file's claim.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// Pixels one byte of a file of this format can carry at most, with a wide margin; 0 where
// no bound holds. Uniform 8192 x 8192 images, the best case of each codec, measured
// (tests/decoder/measure-claim-ratio.sh), in pixels per byte: 1-bit PNG 8100 (deflate
// stops at 1032:1, so 8256 at most), LZW GIF 1500, RLE TGA/PSD/PCX/HDR under 100. Where
// there is no such ceiling a uniform image costs a few hundred bytes whatever its size, so
// its ratio grows with the image: arithmetic-coded JPEG 125 bytes at 8192 x 8192 and at
// 16384 x 16384 (8.6 million pixels a byte at 2^30 pixels), LERC, JBIG or WebP in TIFF
// 230 to 380 bytes, and an RLE BMP may end all its rows with one code. A claim those can
// make is no sign of a damaged file.
inline uint64_t MaxPixelsPerByte(FREE_IMAGE_FORMAT format) {
    switch (format) {
    case FIF_PNG:
    case FIF_ICO: // BMP or PNG inside
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_PFM:
    case FIF_TARGA:
    case FIF_PSD:
    case FIF_PCX:
    case FIF_HDR:
    case FIF_RAS:
    case FIF_CUT:
    case FIF_XPM:
    case FIF_PCD:
        return uint64_t{1} << 17;
    default:
        return 0;
    }
}

// The largest of those bounds.
inline constexpr uint64_t MaxPixelsPerByteOfAnyFormat = uint64_t{1} << 17;
