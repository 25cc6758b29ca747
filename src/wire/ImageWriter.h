// The decoder, which sends the images it loads, and the program, which sends the saver the
// images it writes; trusts FreeImage's accessors only, since the image may be a hostile
// file's. Nothing here reads what is received.
#pragma once

// The image record made from a FreeImage image (see Wire.h for what it holds).

#include "Wire.h"

// Image, ready to be written: the record, and the pixel blocks that go to the shared
// memory at the offsets the record names. The blocks point into the image (and its
// thumbnail), which must outlive them.
struct TPixelBlock {
    const std::byte* data;
    uint64_t size;
    uint64_t offset;
    bool inPlace; // already in the shared memory at offset; nothing to write
};
struct TEncodedImage {
    std::vector<std::byte> record;
    std::vector<TPixelBlock> blocks;
    uint64_t pixelBytes = 0; // size of the shared memory needed for all blocks
    uint64_t freeFrom = 0;   // where the blocks to be written begin
};
// placed tells where pixels already lie in the shared memory, if they do; the others are
// given offsets from freeFrom on. Gives nothing for an image that cannot travel: one without
// pixels, or one whose record would exceed MaxRecordLength.
using TPixelPlacer = std::optional<uint64_t> (*)(const void* data, uint64_t size);
std::optional<TEncodedImage> EncodeImage(FIBITMAP* image, TPixelPlacer placed = nullptr,
                                         uint64_t freeFrom = 0);
