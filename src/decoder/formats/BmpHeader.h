// Decoder process: a BMP file as FreeImage's loader takes it, its info header cut to the 40
// bytes the loader reads where it is one of the longer ones (52, 56, 108 or 124 bytes); trusts
// none of the file.
#pragma once

#include "FileBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// BI_RLE8: run-length coded 8-bit pixels.
constexpr uint32_t BmpRle8 = 1;

// The file as the loader is to see it: its first bytes made anew, then the rest of the file
// from the end of its info header on; and what its header says.
struct TBmpShortHeader {
    // The file header, with the offset of the pixels moved by what is cut; the info header's
    // first 40 bytes, which say so; and, where the compression gives masks of colours, the
    // red, green and blue ones right after, where a 40-byte header's file has them.
    std::array<std::byte, 66> start{};
    size_t startBytes = 0;
    // Where the file goes on after the new start: the end of its info header.
    uint64_t restAt = 0;
    // The bytes the loader is shown: the new start and the rest of the file.
    uint64_t bytes = 0;

    // The compression, as the file's header says.
    uint32_t compression = 0;
    // Where the pixels start in the file.
    uint64_t pixelsAt = 0;
    // What the uncompressed pixels take, rows padded, from pixelsAt; 0 for compressed ones.
    uint64_t pixelBytes = 0;
    // Whether the fourth byte of each 32-bit pixel is padding: the header gives masks of
    // colours and its mask of alpha is empty.
    bool alphaUnused = false;
    // The ICC profile the header holds (a V5 header's, embedded), within the file; 0 bytes
    // where it has none.
    uint64_t profileAt = 0;
    uint32_t profileBytes = 0;
};

// The file so, where it is a Windows bitmap of such a header, or of a 40-byte one coded
// BI_RLE8, whose sizes and offsets hold: the whole header within the file, the pixels after
// it and starting within the file, rows whose size FreeImage's loader can count, masks only
// for 16, 24 or 32 bits, and uncompressed pixels that do not claim far more than the file
// holds. None otherwise, and for any other file with a 40-byte header, which the loader
// reads as it is.
std::optional<TBmpShortHeader> ShortenBmpHeader(const TFileBytes& file);
