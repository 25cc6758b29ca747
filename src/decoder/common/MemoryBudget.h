// The program and the decoder: what a load needs for the image it declares. The program allows it;
// the decoder, when it has less, asks. Neither side takes the other's word for what it holds.
#pragma once

#include <algorithm>
#include <cstdint>

// What a decoder may hold: the shared-memory file it can fill, and its address space.
struct TMemoryCaps {
    uint64_t sharedBytes;
    uint64_t addressBytes;
};

// What a decoder needs besides its image: its code, stacks, and a loader's small buffers.
inline constexpr uint64_t WorkingBytes = uint64_t{128} << 20;

// How many times its image a load may hold, in the shared file and again in the address
// space, which maps that file. Measured on 3000 x 2000 pictures by the decoder itself
// (ImageMagick, tiffcp, exiftool): in the shared file, a progressive JPEG turned upright
// 4.0, a lossless WebP turned 3.2, a YCbCr TIFF 2.4, CMYK 1.8, most others 1.05; in the
// address space beyond the decoder's own 18 MB, a lossless WebP 4.5, a progressive JPEG 3.0.
inline constexpr uint64_t ImageCopiesWhileLoading = 6;

// total split between the shared file and the address space, which add up to it. An image
// in the file is mapped too, so the address space gets the larger part: the working memory,
// and half of the rest.
constexpr TMemoryCaps SplitMemory(uint64_t total) {
    const uint64_t working = std::min(WorkingBytes, total / 2);
    const uint64_t shared = (total - working) / 2;
    return {shared, total - shared};
}

// All that a load of an image of imageBytes (its pitch times its height) needs, saturating.
constexpr uint64_t MemoryForImage(uint64_t imageBytes) {
    constexpr uint64_t Copies = 2 * ImageCopiesWhileLoading;
    if (imageBytes > (UINT64_MAX - WorkingBytes) / Copies)
        return UINT64_MAX;
    return WorkingBytes + Copies * imageBytes;
}
