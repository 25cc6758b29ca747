// The program and the decoder: what is known of the image a file held, beyond its pixels.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

// The frames of a file whose first alone is shown are counted no further than this, so that
// counting costs no more than loading the first: this many means this many or more.
inline constexpr uint32_t PagesCountedUpTo = 1000;
// The pages of a file whose pages are loaded one at a time are all counted, each a few
// bytes read, up to this many: this many means this many or more.
inline constexpr uint32_t MostPages = 65536;

// What the decoder did to the image its loader gave.
enum TFactBit : uint32_t {
    FactFromCmyk = 1u << 0,        // CMYK pixels converted to RGB
    FactTurnedUpright = 1u << 1,   // turned upright from its EXIF orientation
    FactOwnReader = 1u << 2,       // read by the format's own reader (TOwnReader), not FreeImage's
    FactMetadataLeftOut = 1u << 3, // read without metadata that the loader could not read
    FactGreyWithAlpha = 1u << 4,   // grey pixels with alpha, held in an RGBA image
};
inline constexpr uint32_t KnownFactBits =
    FactFromCmyk | FactTurnedUpright | FactOwnReader | FactMetadataLeftOut | FactGreyWithAlpha;

// What the decoder finds out as it reads the image, sent as it is in its Facts record; the
// program takes it only when IsValid says so.
struct TDecodedFacts {
    // Pages or frames in the file: 1 to MostPages where its pages are loaded one at a time
    // (IsPaged), else 1 to PagesCountedUpTo, the first of them loaded.
    uint32_t pages = 1;
    // TFactBit.
    uint32_t bits = 0;
    // Bytes the decoder read of the file, its loaders' reads and its own together: about the
    // file's size when the file was read once, twice that when it was decoded twice.
    uint64_t bytesRead = 0;
    // The page loaded, 0 for the first (TLoadRequest::page).
    uint32_t page = 0;
    // Every byte a field, so that the value travels as it is.
    uint32_t reserved = 0;

    bool Has(TFactBit bit) const { return (bits & bit) != 0; }
};

// Whether every field of facts lies within what the wire allows.
inline bool IsValid(const TDecodedFacts& facts) {
    return facts.pages >= 1 && facts.pages <= MostPages && facts.page < facts.pages &&
           facts.reserved == 0 && (facts.bits & ~KnownFactBits) == 0;
}

// All that is known of the image of an open: what the decoder found out, and what the
// program learnt along the way. One value, which reaches the holder, the window and the
// status bar as it is.
struct TLoadFacts : TDecodedFacts {
    // The format the file was read with: its content's, else its extension's when
    // detection never reported; FIF_UNKNOWN when neither names a format.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    // The size the file declares, when known.
    uint32_t width = 0;
    uint32_t height = 0;
    // What FreeImage said while it read the file, cleaned (DecodeWarning), MaxWarnings at
    // most.
    std::vector<std::string> warnings;
    // The metadata tags the program left out, as FreeImage's writers could not trust them
    // (TPendingImage::DroppedTags).
    std::vector<std::string> droppedTags;
    // The decoder said the format's own reader read the file (its OwnReader record), whether
    // it then gave an image or not: a file that reader failed on is not given to it again.
    bool ownReaderTried = false;
};
