// Decoder process: what is special about BMP files; trusts none of the file.
//
// Debian's FreeImage refuses every BMP file whose info header is longer than 40 bytes (its
// patch CVE-2020-21427_21428_22524.patch checks for 40 alone), though its loader reads the
// longer ones: those of version 4 and 5, which most programs write today. Its loader is given
// such a file with its header cut to 40 bytes (BmpHeader.h), which it reads as it would have.
// The same patch makes it refuse run-length coded 8-bit files as writers end them, FreeImage
// among them: their pixels are read here.
#include "BmpHeader.h"
#include "Homes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace {

// The file with its header cut short, read by position through FreeImage's procedures.
class TShortenedFile {
public:
    TShortenedFile(const TFileBytes& file, const TBmpShortHeader& header)
        : FFile(file), FHeader(header) {}

    FreeImageIO& Io() { return FIo; }
    fi_handle Handle() { return this; }

private:
    static unsigned ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
        auto& self = *static_cast<TShortenedFile*>(handle);
        if (size == 0 || self.FPosition >= self.FHeader.bytes)
            return 0;
        const uint64_t wanted = uint64_t{size} * count;
        const uint64_t got = std::min(wanted, self.FHeader.bytes - self.FPosition);
        auto* out = static_cast<std::byte*>(buffer);
        uint64_t done = 0;
        if (self.FPosition < self.FHeader.startBytes) {
            done = std::min<uint64_t>(got, self.FHeader.startBytes - self.FPosition);
            std::memcpy(out, self.FHeader.start.data() + self.FPosition, done);
        }
        if (done < got) {
            const uint64_t from =
                self.FHeader.restAt + (self.FPosition + done) - self.FHeader.startBytes;
            if (!self.FFile.Read(from, {out + done, got - done}))
                return 0;
        }
        self.FPosition += got;
        return static_cast<unsigned>(got / size);
    }

    static unsigned WriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }

    static int SeekProc(fi_handle handle, long offset, int origin) {
        auto& self = *static_cast<TShortenedFile*>(handle);
        int64_t base = 0;
        switch (origin) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = static_cast<int64_t>(self.FPosition);
            break;
        case SEEK_END:
            base = static_cast<int64_t>(self.FHeader.bytes);
            break;
        default:
            return -1;
        }
        // Both within the file's 64-bit size, so that neither sum overflows.
        if (offset < -base || offset > INT64_MAX - base)
            return -1;
        self.FPosition = static_cast<uint64_t>(base + offset);
        return 0;
    }

    static long TellProc(fi_handle handle) {
        return static_cast<long>(static_cast<TShortenedFile*>(handle)->FPosition);
    }

    const TFileBytes& FFile;
    const TBmpShortHeader& FHeader;
    uint64_t FPosition = 0;
    FreeImageIO FIo{ReadProc, WriteProc, SeekProc, TellProc};
};

// The file's bytes one after another from an offset, read a block at a time.
class TByteStream {
public:
    TByteStream(const TFileBytes& file, uint64_t at) : FFile(file), FAt(at) {}

    bool Next(BYTE& out) {
        if (FNext == FEnd && !Refill())
            return false;
        out = FBlock[FNext++];
        return true;
    }

private:
    bool Refill() {
        if (FAt >= FFile.Size())
            return false;
        const auto count = static_cast<size_t>(std::min<uint64_t>(Block, FFile.Size() - FAt));
        if (!FFile.Read(FAt, std::as_writable_bytes(std::span(FBlock).first(count))))
            return false;
        FAt += count;
        FNext = 0;
        FEnd = count;
        return true;
    }

    static constexpr size_t Block = 16384;
    const TFileBytes& FFile;
    uint64_t FAt;
    std::array<BYTE, Block> FBlock{};
    size_t FNext = 0;
    size_t FEnd = 0;
};

// The run-length coded indices of an 8-bit image, bottom row first, into image, whose
// pixels start as index 0, which FreeImage's loader leaves where the codes skip. Runs
// that go past the end of a row are cut at it. False where the codes end before the last
// row does and before the end of the bitmap: the file is cut short.
bool ExpandRle8(const TFileBytes& file, uint64_t at, FIBITMAP* image) {
    const uint64_t width = FreeImage_GetWidth(image), height = FreeImage_GetHeight(image);
    TByteStream in(file, at);
    // Wide enough that no count of codes can make them wrap.
    uint64_t x = 0, y = 0;
    while (y < height) {
        BYTE count = 0, code = 0;
        if (!in.Next(count) || !in.Next(code))
            return false;
        BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
        if (count > 0) {
            // A run of one index.
            for (; count > 0 && x < width; --count)
                row[x++] = code;
            continue;
        }
        switch (code) {
        case 0: // the end of a row
            x = 0;
            ++y;
            break;
        case 1: // the end of the bitmap
            return true;
        case 2: { // a move right and up
            BYTE right = 0, up = 0;
            if (!in.Next(right) || !in.Next(up))
                return false;
            x += right;
            y += up;
            break;
        }
        default: { // as many indices as it says, padded to a whole number of pairs
            BYTE index = 0;
            for (unsigned i = 0; i < code; ++i, ++x) {
                if (!in.Next(index))
                    return false;
                if (x < width)
                    row[x] = index;
            }
            if ((code & 1) != 0 && !in.Next(index))
                return false;
            break;
        }
        }
    }
    return true;
}

// Debian's loader takes the end-of-line code that ends the last row for the codes running
// out, and refuses the file: its header and palette are read by the loader, its pixels here
// as FreeImage's loader read them before.
TFreeImagePtr ReadRle8(const TFileBytes& file, uint64_t at, FIBITMAP* header) {
    if (FreeImage_GetBPP(header) != 8)
        return nullptr;
    TFreeImagePtr image(FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(header)),
                                           static_cast<int>(FreeImage_GetHeight(header)), 8));
    if (!image)
        return nullptr;
    std::memcpy(FreeImage_GetPalette(image.get()), FreeImage_GetPalette(header),
                256 * sizeof(RGBQUAD));
    FreeImage_SetDotsPerMeterX(image.get(), FreeImage_GetDotsPerMeterX(header));
    FreeImage_SetDotsPerMeterY(image.get(), FreeImage_GetDotsPerMeterY(header));
    if (!ExpandRle8(file, at, image.get())) {
        FreeImage_OutputMessageProc(FIF_BMP, "Error encountered while decoding RLE8 BMP data");
        return nullptr;
    }
    return image;
}

// The loader takes the fourth byte of 32-bit pixels for alpha whatever the header says; a
// header whose mask of alpha is empty says it is padding, and ImageMagick shows it opaque.
void MakeOpaque(FIBITMAP* image) {
    const unsigned width = FreeImage_GetWidth(image);
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y) {
        BYTE* pixel = FreeImage_GetScanLine(image, static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x, pixel += 4)
            pixel[FI_RGBA_ALPHA] = 0xFF;
    }
    FreeImage_SetTransparent(image, FALSE);
}

void AttachProfile(FIBITMAP* image, const TFileBytes& file, const TBmpShortHeader& header) {
    if (header.profileBytes == 0)
        return;
    std::vector<std::byte> profile(header.profileBytes);
    if (file.Read(header.profileAt, profile))
        FreeImage_CreateICCProfile(image, profile.data(), static_cast<long>(profile.size()));
}

TOwnRead ReadShortened(const TFileBytes& file, bool headerOnly) {
    const std::optional<TBmpShortHeader> header = ShortenBmpHeader(file);
    if (!header)
        return {};
    const bool rle8 = header->compression == BmpRle8;
    TShortenedFile shortened(file, *header);
    TFreeImagePtr image;
    try {
        image.reset(FreeImage_LoadFromHandle(FIF_BMP, &shortened.Io(), shortened.Handle(),
                                             headerOnly || rle8 ? FIF_LOAD_NOPIXELS : 0));
    } catch (...) {
        return {};
    }
    if (!image || headerOnly)
        return {std::move(image), {}};
    if (rle8)
        image = ReadRle8(file, header->pixelsAt, image.get());
    if (!image)
        return {};
    if (header->alphaUnused && FreeImage_GetBPP(image.get()) == 32)
        MakeOpaque(image.get());
    AttachProfile(image.get(), file, *header);
    // The loader shows what there is of uncompressed pixels cut short, and says nothing;
    // said here as the client hears an end come early. The last row may lack its padding.
    if (header->pixelBytes > file.Size() - header->pixelsAt + 3)
        FreeImage_OutputMessageProc(FIF_BMP, "premature end of the pixels: the file is cut short");
    return {std::move(image), {}};
}

bool RefusedByFreeImage(const TFileBytes& file) {
    return ShortenBmpHeader(file).has_value();
}

} // namespace

const TFormatHooks BmpHooks{
    .ownReader =
        {
            .name = "Pixmeld's BMP reader",
            .read = ReadShortened,
            // Debian's loader refuses every such file: read so first, with no decode wasted.
            .readsBetter = RefusedByFreeImage,
        },
};
