// The program and the decoder: what the program asks of a decoder beyond which file.
#pragma once

#include <cstdint>

// One value, the same from the window to the decoder, which takes it as it comes: it is the
// program's, and trusted. A new ask is a field here, and whatever reads it.
struct TLoadRequest {
    // FreeImage's load flags, passed on as they are; their bits mean different things in
    // different formats.
    int32_t flags = 0;
    // Turned as the file's EXIF orientation says (JPEG, TIFF, WebP, PNG); the decoder turns
    // this into each format's own means once the format is known.
    bool upright = false;
    // Every byte a field, so that the value travels as it is.
    uint8_t reserved[3] = {};
};
