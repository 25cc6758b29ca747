#pragma once

// What the decoder process sends back to the program, and the program's reader of it.
//
// The program starts a decoder ahead of need. Once ready, the decoder says so (Ready) and
// waits for a request: a TRequest sent with the descriptor of the file, which the program
// has opened. It then writes records to the same socket, in this order:
//   Detected  the format found in the file's content (always first);
//   Layout    type and size of the image, from a header-only read, when the format has one;
//             the program may allocate the image while the decoder still decodes;
//   Image     everything of the loaded image but its pixels, which lie in a shared-memory
//             file at the offsets the record names;
//   Progress  how many bytes of that file are written, as the decoder writes them, so the
//             program copies while the decoder writes.
// Reading records (how far into the file the loader has read) may come before the Image
// record, and a Pages record (how many pages or frames the file holds) once before it.
// Both processes are the same build on the same machine, so numbers are in host byte order.
//
// Everything the program reads here comes from a process that has just parsed a hostile
// file, so the reader checks every size, count and offset before it uses it.

#include <FreeImage.h>

#include "FreeImagePtr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Caps on what the reader accepts.
struct TWireCaps {
    // Larger images are refused as decompression bombs; 20000 x 20000 is 0.37 of this.
    uint64_t maxPixels = uint64_t{1} << 30;
    uint32_t maxTags = 1u << 16;
};

enum class TRecordKind : uint32_t {
    Detected = 1,
    Layout = 2,
    Image = 3,
    Progress = 4,
    Ready = 5,
    Reading = 6,
    Pages = 7,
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

// What the program asks of a waiting decoder, with the file's descriptor alongside.
struct TRequest {
    uint32_t magic;
    int32_t extensionFormat; // FreeImage_GetFIFFromFilename's answer for the file's name
    int32_t flags;
    uint32_t reserved;
};
inline constexpr uint32_t RequestMagic = 0x51525850; // "PXRQ"

// Sends the request with the file's descriptor over a Unix socket; false when not all of it
// went.
bool SendRequest(int socket, const TRequest& request, int fileFd);
// Waits for a request and its descriptor; the descriptor, or -1 when no whole request came.
int ReceiveRequest(int socket, TRequest& request);

// Ready: the decoder waits for its request.
std::vector<std::byte> EncodeReady();

// Detected: FreeImage's format id of the file's content, -1 when unknown.
std::vector<std::byte> EncodeDetected(FREE_IMAGE_FORMAT format);
std::optional<FREE_IMAGE_FORMAT> DecodeDetected(std::span<const std::byte> record);

// Layout: what FreeImage_AllocateT needs.
struct TLayout {
    uint32_t type;
    uint32_t bpp;
    uint32_t width;
    uint32_t height;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
};
std::vector<std::byte> EncodeLayout(FIBITMAP* image);
std::optional<TLayout> DecodeLayout(std::span<const std::byte> record);
// Allocates an image of a layout the caps allow, when its pixels take at most maxBytes.
TFreeImagePtr AllocateLayout(const TLayout& layout, const TWireCaps& caps, uint64_t maxBytes);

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

// Image, ready to be written: the record, and the pixel blocks that go to the shared
// memory at the offsets the record names. The blocks point into the image (and its
// thumbnail), which must outlive them.
struct TPixelBlock {
    const std::byte* data;
    uint64_t size;
    uint64_t offset;
    bool inPlace; // already in the shared memory at offset; nothing to write
};
struct TEncodedImage {
    std::vector<std::byte> record;
    std::vector<TPixelBlock> blocks;
    uint64_t pixelBytes = 0; // size of the shared memory needed for all blocks
    uint64_t freeFrom = 0;   // where the blocks to be written begin
};
// placed tells where pixels already lie in the shared memory, if they do; the others are
// given offsets from freeFrom on. Gives nothing for an image that cannot travel: one
// without pixels, or one whose record would exceed MaxRecordLength.
using TPixelPlacer = std::optional<uint64_t> (*)(const void* data, uint64_t size);
std::optional<TEncodedImage> EncodeImage(FIBITMAP* image, TPixelPlacer placed = nullptr,
                                         uint64_t freeFrom = 0);

// Progress: bytes of the shared memory written so far, from its start.
std::vector<std::byte> EncodeProgress(uint64_t written);
std::optional<uint64_t> DecodeProgress(std::span<const std::byte> record);

// Reading: the furthest byte of the file the loader has read.
std::vector<std::byte> EncodeReading(uint64_t position);
std::optional<uint64_t> DecodeReading(std::span<const std::byte> record);

// Pages: how many pages or frames the file holds.
std::vector<std::byte> EncodePages(uint32_t count);
std::optional<uint32_t> DecodePages(std::span<const std::byte> record);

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
};

// Rebuilds all but the pixels from an Image record, for a shared memory of pixelsAvailable
// bytes. preallocated, when given and of the record's layout, becomes the image (see
// AllocateLayout). Gives nothing when anything is malformed, out of bounds or over the
// caps, or when FreeImage cannot allocate the image.
std::optional<TPendingImage> PrepareImage(std::span<const std::byte> record, const TWireCaps& caps,
                                          uint64_t pixelsAvailable,
                                          TFreeImagePtr preallocated = {});

// Both steps at once: an Image record and the whole shared memory.
TFreeImagePtr DecodeImage(std::span<const std::byte> record, std::span<const std::byte> pixels,
                          const TWireCaps& caps = {});
