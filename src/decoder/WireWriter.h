// Decoder process; trusts FreeImage's accessors only, since the file may be hostile.
#pragma once

// The records the decoder sends, made from what FreeImage loaded (see DecoderWire.h for
// what each holds). Nothing here reads what the program receives.

#include "DecoderWire.h"

#include <string_view>

std::vector<std::byte> EncodeReady();
std::vector<std::byte> EncodeDetected(FREE_IMAGE_FORMAT format);
std::vector<std::byte> EncodeLayout(FIBITMAP* image);
std::vector<std::byte> EncodeMemoryWanted();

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
// given offsets from freeFrom on. applied (TAppliedStep bits) tells what was done to the
// image after it was loaded. Gives nothing for an image that cannot travel: one without
// pixels, or one whose record would exceed MaxRecordLength.
using TPixelPlacer = std::optional<uint64_t> (*)(const void* data, uint64_t size);
std::optional<TEncodedImage> EncodeImage(FIBITMAP* image, TPixelPlacer placed = nullptr,
                                         uint64_t freeFrom = 0, uint32_t applied = 0);

std::vector<std::byte> EncodeProgress(uint64_t written);
std::vector<std::byte> EncodeReading(uint64_t position);
std::vector<std::byte> EncodePages(uint32_t count);
// The text cut to MaxWarningLength bytes; it must not be empty.
std::vector<std::byte> EncodeWarning(std::string_view text);
