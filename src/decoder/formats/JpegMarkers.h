// Decoder process; the bytes are the file's, as hostile as the rest of it.
#pragma once

// The markers of a JPEG file, walked as libjpeg walks them: segments by their length, the
// coded data between scans byte by byte. Every length is checked against what the file
// holds.

#include "FileBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The frame header (SOFn) of the image, as libjpeg reads it before the first scan.
struct TJpegFrame {
    uint8_t marker = 0;
    // Bits a sample.
    uint8_t precision = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t components = 0;
};

// The frame header of file, read no further than the first scan, which must follow it;
// none where libjpeg's header read would not end with the frame it gives: no SOI first, a
// frame of a kind libjpeg does not decode (lossless, hierarchical), of another precision
// than its 8 bits, empty or larger than it takes, a second frame, no scan, and anything it
// would only pass over with a warning, such as bytes between segments.
std::optional<TJpegFrame> ReadJpegFrame(const TFileBytes& file);

// Takes every APP1 segment of EXIF out of a whole JPEG file held in bytes, before the first
// scan and between scans alike, and shrinks bytes to what is left; whether there was any.
// What follows a segment that runs past the end is left as it is.
bool LeaveOutExif(std::vector<std::byte>& bytes);
