// Every process: the records that carry images and what is said of them between the
// program and its helpers, the shapes only. Whoever reads a record checks it
// (ImageReader.h, and the decoder's client): the writer may have been taken over.
#pragma once

// A record is a header (TRecordHeader: magic, kind, length) and its payload. The image
// record travels both ways: from the decoder to the program, which reads it as hostile
// bytes, and from the program to the saver. Its pixels lie apart, in a shared-memory file at
// the offsets the record names. The decoder's other records, and the order they come in,
// are its own (DecoderRecords.h).
// Every process is of the same build on the same machine, so numbers are in host byte order.

#include <FreeImage.h>

#include "FreeImagePtr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// One numbering for the kinds of every helper, so that no record is taken for another's.
enum class TRecordKind : uint32_t {
    Detected = 1,     // int32_t: FreeImage's format id of the file's content, -1 when unknown
    Layout = 2,       // TLayout: what FreeImage_AllocateT needs
    Image = 3,        // TImageFixed and what follows it
    Progress = 4,     // uint64_t: bytes of the shared memory written so far, from its start
    Ready = 5,        // nothing: the decoder waits for its request
    Reading = 6,      // uint64_t: the furthest byte of the file the loader has read
    Facts = 7,        // TDecodedFacts: what the decoder found out (DecoderRecords.h)
    Warning = 8,      // text: a message of FreeImage's, as it said it (DecoderRecords.h)
    MemoryWanted = 9, // nothing: the decoder waits on its grant pipe for more memory
    OwnReader = 10,   // nothing: the format's own reader, not FreeImage's, reads the file
};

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

// A record of kind around payload.
std::vector<std::byte> MakeRecord(TRecordKind kind, std::span<const std::byte> payload);
template <typename T> std::vector<std::byte> FixedRecord(TRecordKind kind, const T& payload) {
    return MakeRecord(kind, std::as_bytes(std::span(&payload, 1)));
}
// The payload of a whole record of kind, or nothing.
std::optional<std::span<const std::byte>> RecordPayload(std::span<const std::byte> record,
                                                        TRecordKind kind);
// The payload of a whole record of kind that holds exactly one T, or nothing.
template <typename T>
std::optional<T> FixedPayload(std::span<const std::byte> record, TRecordKind kind) {
    const auto payload = RecordPayload(record, kind);
    T value;
    if (!payload || payload->size() != sizeof value)
        return std::nullopt;
    std::memcpy(&value, payload->data(), sizeof value);
    return value;
}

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
    uint32_t reserved[2];  // 0; keeps the fields below on their alignment, with no padding
    uint64_t pixelOffset;
    uint64_t pixelSize;
};

// No profile is longer than this: real ones stay under a few hundred kilobytes, the largest
// printers' CMYK ones under 4 MiB.
inline constexpr uint32_t MaxProfileBytes = uint32_t{4} << 20;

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
