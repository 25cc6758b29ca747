// The program, which reads the images its decoders send, and the saver, which reads the
// images the program sends it; trusts nothing it reads: a decoder may have been taken over
// by its file.
#pragma once

// The reader of the image record (see Wire.h for what it holds). Every size, count and
// offset is checked before it is used.

#include "Wire.h"

#include <string>
#include <vector>

// Caps on what the reader accepts.
struct TWireCaps {
    // Larger images are refused as decompression bombs; 20000 x 20000 is 0.37 of this.
    uint64_t maxPixels = uint64_t{1} << 30;
    uint32_t maxTags = 1u << 16;
};

// Bytes the pixels of an image of this layout take, pitch included; nothing for a layout
// FreeImage would not allocate as given, or one the caps refuse.
std::optional<uint64_t> LayoutBytes(const TLayout& layout, const TWireCaps& caps);
// Allocates an image of a layout the caps allow, when its pixels take at most maxBytes.
TFreeImagePtr AllocateLayout(const TLayout& layout, const TWireCaps& caps, uint64_t maxBytes);

// An image rebuilt from its record, whose pixels are still to come.
class TPendingImage {
public:
    // Where a block of the shared memory goes: into the image itself or its thumbnail.
    struct TTarget {
        FIBITMAP* image;
        uint64_t offset;
        uint64_t size;
    };

    // Bytes of shared memory the pixels need, from its start.
    uint64_t PixelBytes() const { return FPixelBytes; }
    const std::vector<TTarget>& Targets() const { return FTargets; }
    // The tags left out, as they would not hold (a text without its end, a count its
    // values do not have), each in words for a log.
    const std::vector<std::string>& DroppedTags() const { return FDroppedTags; }
    // Copies what lies between the bytes copied so far and upTo, but for what is in place.
    // pixels is the whole shared memory; false when upTo goes back or beyond it.
    bool CopyPixels(std::span<const std::byte> pixels, uint64_t upTo);
    // Bytes [begin, end) of the shared memory that are in the image already, mapped there.
    void MarkInPlace(uint64_t begin, uint64_t end);
    // The parts of [begin, end) that are not in place, in order.
    std::vector<std::pair<uint64_t, uint64_t>> NotInPlace(uint64_t begin, uint64_t end) const;
    // The image, once all its pixels are copied; none before.
    TFreeImagePtr Take();

private:
    friend std::optional<TPendingImage> PrepareImage(std::span<const std::byte>, const TWireCaps&,
                                                     uint64_t, TFreeImagePtr);
    TFreeImagePtr FImage;
    std::vector<TTarget> FTargets;
    // Sorted, apart.
    std::vector<std::pair<uint64_t, uint64_t>> FInPlace;
    uint64_t FPixelBytes = 0;
    uint64_t FCopied = 0;
    std::vector<std::string> FDroppedTags;
};

// Rebuilds all but the pixels from an Image record, for a shared memory of pixelsAvailable
// bytes; a tag that would not hold is left out (DroppedTags). preallocated, when given and of the
// record's layout, becomes the image (see AllocateLayout). Gives nothing when anything is
// malformed, out of bounds or over the caps, or when FreeImage cannot allocate the image.
std::optional<TPendingImage> PrepareImage(std::span<const std::byte> record, const TWireCaps& caps,
                                          uint64_t pixelsAvailable,
                                          TFreeImagePtr preallocated = {});

// Both steps at once: an Image record and the whole shared memory.
TFreeImagePtr DecodeImage(std::span<const std::byte> record, std::span<const std::byte> pixels,
                          const TWireCaps& caps = {});
