// The program and the decoder: what the program asks of a decoder beyond which file.
#pragma once

#include <cstdint>

// What a load may do beyond what FreeImage's loader gives. None is asked by default, so that
// a load gives FreeImage_Load's image; the window asks for all (WindowAsks).
enum TLoadAsk : uint32_t {
    // Turned as the file's EXIF orientation says (JPEG, TIFF, WebP, PNG); the decoder turns
    // this into each format's own means once the format is known.
    AskUpright = 1u << 0,
    // Pixels as the file means them where FreeImage's loader gives them otherwise; each
    // format's home says where that is (TFormatHooks::mendPixels, TOwnReader::readsBetter).
    AskFilePixels = 1u << 1,
    // CMYK pixels converted through the file's profile, else a standard one, as colour
    // managers do by default, alpha kept; FreeImage's own conversion knows no profile.
    AskManagedCmyk = 1u << 2,
    // A file FreeImage's loader fails or crashes on is read again, in a fresh decoder, by the
    // format's own reader where it has one (TFormatHooks::ownReader).
    AskSecondReader = 1u << 3,
};
inline constexpr uint32_t KnownAsks = AskUpright | AskFilePixels | AskManagedCmyk | AskSecondReader;
// What the window asks: the picture as the file means it, as every viewer shows it.
inline constexpr uint32_t WindowAsks = KnownAsks;

// Which reader a decoder reads the file with.
enum class TReader : uint8_t {
    // FreeImage's loader, or the format's own reader where it reads the file better.
    First = 0,
    // The format's own reader only: a second try, after FreeImage's loader failed.
    Own = 1,
};

// One value, the same from the window to the decoder, which takes it as it comes: it is the
// program's, and trusted. A new ask is a field here, and whatever reads it.
struct TLoadRequest {
    // FreeImage's load flags, passed on as they are; their bits mean different things in
    // different formats.
    int32_t flags = 0;
    // TLoadAsk.
    uint32_t asks = 0;
    TReader reader = TReader::First;
    // Every byte a field, so that the value travels as it is.
    uint8_t reserved[3] = {};
    // The page to load, 0 for the first, of a file whose pages are loaded one at a time
    // (IsPaged); any other has only its first.
    uint32_t page = 0;

    bool Asks(TLoadAsk ask) const { return (asks & ask) != 0; }
};
