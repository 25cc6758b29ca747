// The saver, before it reads anything of the image it is sent: the metadata in it may have
// been chosen by a decoder that a hostile file took over, so the saver is held as the
// decoder is while it parses the image and writes it.
#pragma once

#include <cstdint>

// What a saver may hold and spend for an image whose pixels take pixelBytes, of pixels
// pixels: the pixels mapped and a writer's copies of them in its address space, the largest
// file a writer makes of them (a text format of one bit a pixel takes sixteen times its
// pixels), and CPU time well beyond the slowest writer's (lossless WebP, about a megapixel a
// second).
struct TSaverCaps {
    uint64_t addressBytes;
    uint64_t fileBytes;
    unsigned cpuSeconds;
};
TSaverCaps SaverCaps(uint64_t pixelBytes, uint64_t pixels);

// Seals the process, caps it, and locks it down (LockDown.h): from here on it may only
// compute, use memory within its caps, and read and write the descriptors it holds; no other
// may come to it. False when it cannot.
bool LockDownSaver(const TSaverCaps& caps);
