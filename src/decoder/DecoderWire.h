// Both processes; the shapes only: whoever reads them checks them (WireReader.h).
#pragma once

// The records the decoder sends the program, and the request the program sends the
// decoder. The decoder writes records (WireWriter.h); the program reads them as hostile
// bytes (WireReader.h).
//
// The program starts a decoder ahead of need. Once ready, the decoder says so (Ready) and
// waits for a request: a TRequest sent with the descriptor of the file, which the program
// has opened. It then writes records to the same socket, in this order:
//   Detected  the format found in the file's content (always first);
//   Layout    type and size of the image, from a header-only read, when the format has one;
//             the program may allocate the image while the decoder still decodes;
//   MemoryWanted  once at most, when the decoder holds less than the image it declared
//             needs (MemoryBudget.h), or declared none: it waits until the program has
//             allowed what it will and says so with a byte on the grant pipe, which carries
//             bytes only;
//   Image     everything of the loaded image but its pixels, which lie in a shared-memory
//             file at the offsets the record names;
//   Progress  how many bytes of that file are written, as the decoder writes them, so the
//             program copies while the decoder writes.
// Reading records (how far into the file the loader has read) may come before the Image
// record, and a Pages record (how many pages or frames the file holds) once before it, and
// Warning records (what FreeImage said while it read the file) too.
// Both processes are the same build on the same machine, so numbers are in host byte order.

#include <FreeImage.h>

#include "FreeImagePtr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

enum class TRecordKind : uint32_t {
    Detected = 1,     // int32_t: FreeImage's format id of the file's content, -1 when unknown
    Layout = 2,       // TLayout: what FreeImage_AllocateT needs
    Image = 3,        // TImageFixed and what follows it
    Progress = 4,     // uint64_t: bytes of the shared memory written so far, from its start
    Ready = 5,        // nothing: the decoder waits for its request
    Reading = 6,      // uint64_t: the furthest byte of the file the loader has read
    Pages = 7,        // uint32_t: how many pages or frames the file holds, PagesCountedUpTo at most
    Warning = 8,      // text, 1 to MaxWarningLength bytes: a message of FreeImage's, as it said it
    MemoryWanted = 9, // nothing: the decoder waits on its grant pipe for more memory
};

// A decoder sends no more warnings than this, each no longer: libraries say little on a
// file, so more is a decoder gone wrong.
inline constexpr uint32_t MaxWarnings = 16;
inline constexpr size_t MaxWarningLength = 512;

// Pages are counted no further than this, so that counting costs no more than loading
// the first: a Pages record of this value means this many or more.
inline constexpr uint32_t PagesCountedUpTo = 1000;

struct TRecordHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t length; // bytes that follow the header
};

inline constexpr uint32_t WireMagic = 0x444d5850; // "PXMD"
inline constexpr size_t RecordHeaderSize = sizeof(TRecordHeader);
// Longer records are refused: metadata and ICC profiles are far smaller.
inline constexpr uint64_t MaxRecordLength = uint64_t{64} << 20;

// Size of the whole record at the start of bytes: 0 while its header is incomplete,
// nothing when the header is malformed or announces more than MaxRecordLength. The record
// may still be incomplete when bytes are fewer than the size.
std::optional<size_t> RecordSize(std::span<const std::byte> bytes);
// Kind of a record whose size RecordSize gave.
TRecordKind RecordKindOf(std::span<const std::byte> record);

// What the program asks beyond FreeImage's load flags, whose bits mean different things in
// different formats; the decoder turns these into each format's own after detection.
enum TRequestBit : uint32_t {
    // Turned as the file's EXIF orientation says (JPEG, TIFF, WebP, PNG).
    RequestUpright = 1u << 0,
};

// What the program asks of a waiting decoder, with the file's descriptor alongside.
struct TRequest {
    uint32_t magic;
    int32_t extensionFormat; // FreeImage_GetFIFFromFilename's answer for the file's name
    int32_t flags;           // FreeImage's, passed on as they are
    uint32_t requests;       // TRequestBit
};
inline constexpr uint32_t RequestMagic = 0x51525850; // "PXRQ"

// Sends the request with the file's descriptor over a Unix socket; false when not all of it
// went.
bool SendRequest(int socket, const TRequest& request, int fileFd);
// Waits for a request and its descriptor; the descriptor, or -1 when no whole request came.
int ReceiveRequest(int socket, TRequest& request);

// Type and size of an image: what FreeImage_AllocateT needs.
struct TLayout {
    uint32_t type;
    uint32_t bpp;
    uint32_t width;
    uint32_t height;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
};
TLayout LayoutOf(FIBITMAP* image);

// What the decoder changed in the image FreeImage loaded, so that the program can say so.
enum TAppliedStep : uint32_t {
    AppliedCmykConversion = 1u << 0, // CMYK pixels converted to RGB
    AppliedUpright = 1u << 1,        // turned upright from its EXIF orientation
};
inline constexpr uint32_t AppliedKnownSteps = AppliedCmykConversion | AppliedUpright;

// An Image record's payload: this, then the palette (colorsUsed RGBQUADs), the
// transparency table, the ICC profile, tagCount tags, and the thumbnail's payload when
// hasThumbnail. The pixels lie at [pixelOffset, pixelOffset + pixelSize) of the shared
// memory, rows bottom-up as FreeImage keeps them, pitch included.
struct TImageFixed {
    TLayout layout;
    uint32_t dotsPerMeterX;
    uint32_t dotsPerMeterY;
    uint32_t colorsUsed;
    uint32_t transparent; // 0 or 1
    uint32_t transparencyCount;
    uint32_t hasBackground; // 0 or 1
    RGBQUAD background;
    uint32_t iccFlags;
    uint32_t iccSize;
    uint32_t tagCount;
    uint32_t hasThumbnail; // 0 or 1; a thumbnail has none
    uint32_t applied;      // TAppliedStep bits: what the decoder did to the loaded image
    uint32_t reserved;     // 0; keeps the fields below on their alignment, with no padding
    uint64_t pixelOffset;
    uint64_t pixelSize;
};

// A tag: this, then its key, its description and its value.
struct TTagFixed {
    static constexpr uint32_t NoDescription = UINT32_MAX;
    int32_t model; // FREE_IMAGE_MDMODEL
    uint16_t id;
    uint16_t type; // FREE_IMAGE_MDTYPE
    uint32_t count;
    uint32_t length; // value bytes
    uint32_t keySize;
    uint32_t descriptionSize; // NoDescription when the tag has none
};
