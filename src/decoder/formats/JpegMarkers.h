// Decoder process; the bytes are the file's, as hostile as the rest of it.
#pragma once

// The markers of a JPEG file, walked as libjpeg walks them, segment by segment. Every
// length is checked against what the file holds.

#include "FileBytes.h"

#include <cstdint>
#include <optional>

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
