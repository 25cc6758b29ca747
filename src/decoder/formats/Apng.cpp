// Decoder process: the frames of animated PNG files, which Debian's libpng does not read: the
// chunks that place them (acTL, fcTL, fdAT) read here, as hostile as the rest of the file,
// and each frame's image data decoded by libpng as a PNG of its own.
#include "Png.h"

#include "FormatHooks.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<unsigned char, 8> Signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// libpng's bound on a chunk's length.
constexpr uint32_t MaxChunkBytes = 0x7FFFFFFFu;
// The chunk a frame's control takes in the file, length, type and checksum with it: the
// most frames a file can hold is its size over this.
constexpr uint64_t FrameControlFileBytes = 12 + 26;
// libpng's default bound on a side.
constexpr uint32_t MaxSide = 1000000;

bool IsType(const std::array<std::byte, 4>& type, const char* name) {
    return std::memcmp(type.data(), name, 4) == 0;
}

struct TChunk {
    uint64_t at = 0;
    uint32_t length = 0;
    std::array<std::byte, 4> type{};
    uint64_t Data() const { return at + 8; }
    uint64_t End() const { return at + 12 + uint64_t{length}; }
};

// The chunk at, where it lies within the file.
std::optional<TChunk> ChunkAt(const TFileBytes& file, uint64_t at) {
    std::array<std::byte, 8> head;
    if (!file.Read(at, head))
        return std::nullopt;
    TChunk chunk{at, Get32(head, true), {head[4], head[5], head[6], head[7]}};
    if (chunk.length > MaxChunkBytes || chunk.End() > file.Size())
        return std::nullopt;
    return chunk;
}

// The chunk's data, when its checksum holds, as libpng checks it.
std::optional<std::vector<std::byte>> CheckedData(const TFileBytes& file, const TChunk& chunk) {
    std::vector<std::byte> bytes(uint64_t{chunk.length} + 8);
    if (!file.Read(chunk.at + 4, bytes))
        return std::nullopt;
    const uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), chunk.length + 4);
    if (crc != Get32(std::span(bytes).subspan(chunk.length + 4), true))
        return std::nullopt;
    bytes.resize(uint64_t{chunk.length} + 4);
    bytes.erase(bytes.begin(), bytes.begin() + 4);
    return bytes;
}

void Put32(std::vector<std::byte>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::byte>(value >> shift));
}

// Appends a chunk of type and data, with its checksum.
void PutChunk(std::vector<std::byte>& out, const char* type, std::span<const std::byte> data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(type[i]));
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0),
                                           reinterpret_cast<const Bytef*>(out.data() + start),
                                           static_cast<uInt>(out.size() - start))));
}

// What a frame's control chunk says.
struct TFrameControl {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t left = 0;
    uint32_t top = 0;
    uint16_t delayNumerator = 0;
    uint16_t delayDenominator = 0;
    uint8_t dispose = 0;
    uint8_t blend = 0;
};

std::optional<TFrameControl> ReadFrameControl(std::span<const std::byte> data, uint32_t sequence) {
    if (data.size() != 26 || Get32(data, true) != sequence)
        return std::nullopt;
    TFrameControl control;
    control.width = Get32(data.subspan(4), true);
    control.height = Get32(data.subspan(8), true);
    control.left = Get32(data.subspan(12), true);
    control.top = Get32(data.subspan(16), true);
    control.delayNumerator = Get16(data.subspan(20), true);
    control.delayDenominator = Get16(data.subspan(22), true);
    control.dispose = static_cast<uint8_t>(data[24]);
    control.blend = static_cast<uint8_t>(data[25]);
    if (control.width == 0 || control.height == 0 || control.width > MaxSide ||
        control.height > MaxSide || control.dispose > 2 || control.blend > 1)
        return std::nullopt;
    return control;
}

// A PNG stream in memory, as libpng reads it.
struct TStream {
    const std::byte* data;
    size_t size;
    size_t at;
};

void ReadStream(png_structp png, png_bytep out, size_t length) {
    auto* stream = static_cast<TStream*>(png_get_io_ptr(png));
    if (length > stream->size - stream->at)
        png_error(png, "frame data ends early");
    std::memcpy(out, stream->data + stream->at, length);
    stream->at += length;
}

void Quiet(png_structp, png_const_charp) {}

void Fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Decodes stream, a PNG of image's width and height, into image's 32-bit rows: BGRA as
// FreeImage keeps them on this machine, straight alpha, bottom-up. Nothing with a destructor
// is made between the jump's setting and its landing, and what changes between them is
// volatile.
bool DecodeInto(const std::vector<std::byte>& bytes, FIBITMAP* image,
                std::vector<png_bytep>& rows) {
    TStream stream{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    const uint32_t height = FreeImage_GetHeight(image);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = FreeImage_GetScanLine(image, static_cast<int>(height - 1 - y));
    volatile bool decoded = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &stream, ReadStream);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_image_width(png, info) == FreeImage_GetWidth(image) &&
            png_get_image_height(png, info) == height &&
            png_get_rowbytes(png, info) == size_t{FreeImage_GetWidth(image)} * 4) {
            png_read_image(png, rows.data());
            decoded = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

class TApngAnimation final : public TAnimation {
public:
    static std::unique_ptr<TAnimation> Open(const TFileBytes& file) {
        std::array<std::byte, 8> signature;
        if (!file.Read(0, signature) || std::memcmp(signature.data(), Signature.data(), 8) != 0)
            return nullptr;
        auto animation = std::unique_ptr<TApngAnimation>(new TApngAnimation(file));
        const std::optional<TChunk> header = ChunkAt(file, 8);
        if (!header || !IsType(header->type, "IHDR") || header->length != 13)
            return nullptr;
        const auto headerData = CheckedData(file, *header);
        if (!headerData)
            return nullptr;
        animation->FHeader = *headerData;
        const uint32_t width = Get32(*headerData, true);
        const uint32_t height = Get32(std::span(*headerData).subspan(4), true);
        if (width == 0 || height == 0 || width > MaxSide || height > MaxSide ||
            !ClaimFitsFile(FIF_PNG, uint64_t{width} * height, file.Size()))
            return nullptr;
        animation->FWidth = width;
        animation->FHeight = height;
        // The chunks before the image data: the palette and transparency the frames share,
        // the animation's control, and the first frame's where the image data is that frame.
        bool controlled = false;
        uint32_t frames = 0;
        for (uint64_t at = header->End();;) {
            const std::optional<TChunk> chunk = ChunkAt(file, at);
            if (!chunk || IsType(chunk->type, "IEND"))
                return nullptr;
            if (IsType(chunk->type, "IDAT")) {
                animation->FImageData = chunk->at;
                break;
            }
            const bool palette = IsType(chunk->type, "PLTE"), alpha = IsType(chunk->type, "tRNS");
            const bool control = IsType(chunk->type, "acTL"), first = IsType(chunk->type, "fcTL");
            if (palette || alpha || (control && !controlled) ||
                (first && animation->FFirstControl == 0)) {
                auto data = CheckedData(file, *chunk);
                if (!data)
                    return nullptr;
                if (palette)
                    animation->FPalette = std::move(*data);
                else if (alpha)
                    animation->FTransparency = std::move(*data);
                else if (first)
                    animation->FFirstControl = chunk->at;
                else if (data->size() == 8) {
                    controlled = true;
                    frames = Get32(*data, true);
                    animation->FPlays = Get32(std::span(*data).subspan(4), true);
                }
            }
            at = chunk->End();
        }
        // More frames than the file could hold controls for is no animation of this file.
        if (controlled && frames > file.Size() / FrameControlFileBytes)
            return nullptr;
        // A file without its animation's control is a still picture: its image, once.
        if (!controlled || frames == 0) {
            animation->FFirstControl = 0;
            frames = 1;
            animation->FPlays = 1;
            animation->FStill = true;
        }
        animation->FFrameCount = frames;
        animation->Rewind();
        return animation;
    }

    std::optional<TAnimationFrame> Next() override {
        if (FNext >= FFrameCount || FFailed)
            return std::nullopt;
        std::optional<TAnimationFrame> frame = Read();
        if (frame)
            ++FNext;
        else
            FFailed = true;
        return frame;
    }

    void Rewind() override {
        FNext = 0;
        FFailed = false;
        FSequence = 0;
        // The first frame is the image data, where its control comes before it; else the
        // image data is shown by none and the frames follow it.
        FAt = FFirstControl != 0 ? FFirstControl : FImageData;
    }

private:
    explicit TApngAnimation(const TFileBytes& file) : FFile(file) {}

    std::optional<TAnimationFrame> Read() {
        TFrameControl control{FWidth, FHeight, 0, 0, 0, 0, 0, 0};
        bool fromImageData = FStill;
        if (!FStill) {
            // The next frame control, past what no frame shows.
            std::optional<TChunk> chunk;
            for (;;) {
                chunk = ChunkAt(FFile, FAt);
                if (!chunk || IsType(chunk->type, "IEND"))
                    return std::nullopt;
                FAt = chunk->End();
                if (IsType(chunk->type, "fcTL"))
                    break;
                if (IsType(chunk->type, "fdAT"))
                    return std::nullopt;
            }
            const auto data = CheckedData(FFile, *chunk);
            const auto read = data ? ReadFrameControl(*data, FSequence) : std::nullopt;
            if (!read)
                return std::nullopt;
            control = *read;
            ++FSequence;
            fromImageData = chunk->at == FFirstControl && FNext == 0;
            // The first frame is the whole canvas.
            if (FNext == 0 && (control.left != 0 || control.top != 0 || control.width != FWidth ||
                               control.height != FHeight))
                return std::nullopt;
        }
        if (!ClaimFitsFile(FIF_PNG, uint64_t{control.width} * control.height, FFile.Size()))
            return std::nullopt;
        std::vector<std::byte> stream = Stream(control);
        if (!(fromImageData ? TakeImageData(stream) : TakeFrameData(stream)))
            return std::nullopt;
        PutChunk(stream, "IEND", {});
        TAnimationFrame frame;
        frame.pixels = AllocateFramePixels(control.width, control.height);
        if (!frame.pixels)
            return std::nullopt;
        std::vector<png_bytep> rows(control.height);
        if (!DecodeInto(stream, frame.pixels.get(), rows))
            return std::nullopt;
        frame.left = control.left;
        frame.top = control.top;
        frame.disposal = control.dispose == 1   ? TDisposal::Background
                         : control.dispose == 2 ? TDisposal::Previous
                                                : TDisposal::None;
        frame.blending = control.blend == 1 ? TBlending::Over : TBlending::Source;
        // A denominator of 0 means hundredths.
        const uint32_t denominator = control.delayDenominator == 0 ? 100 : control.delayDenominator;
        frame.fileDelay = static_cast<uint32_t>(
            (uint64_t{control.delayNumerator} * 1000 + denominator / 2) / denominator);
        frame.delay = ShownDelay(frame.fileDelay);
        return frame;
    }

    // The start of a PNG of the frame's size, with the palette and transparency of the file.
    std::vector<std::byte> Stream(const TFrameControl& control) const {
        std::vector<std::byte> stream;
        for (const unsigned char byte : Signature)
            stream.push_back(static_cast<std::byte>(byte));
        std::vector<std::byte> header;
        Put32(header, control.width);
        Put32(header, control.height);
        header.insert(header.end(), FHeader.begin() + 8, FHeader.end());
        PutChunk(stream, "IHDR", header);
        if (!FPalette.empty())
            PutChunk(stream, "PLTE", FPalette);
        if (!FTransparency.empty())
            PutChunk(stream, "tRNS", FTransparency);
        return stream;
    }

    // The image data's chunks, as they stand, where the first frame is made of them.
    bool TakeImageData(std::vector<std::byte>& stream) {
        FAt = FImageData;
        for (bool any = false;; any = true) {
            const std::optional<TChunk> chunk = ChunkAt(FFile, FAt);
            if (!chunk)
                return false;
            if (!IsType(chunk->type, "IDAT"))
                return any;
            const auto data = CheckedData(FFile, *chunk);
            if (!data)
                return false;
            PutChunk(stream, "IDAT", *data);
            FAt = chunk->End();
        }
    }

    // The frame's data chunks, each in order, as image data.
    bool TakeFrameData(std::vector<std::byte>& stream) {
        for (bool any = false;; any = true) {
            const std::optional<TChunk> chunk = ChunkAt(FFile, FAt);
            if (!chunk)
                return false;
            if (!IsType(chunk->type, "fdAT"))
                return any;
            const auto data = CheckedData(FFile, *chunk);
            if (!data || data->size() < 4 || Get32(*data, true) != FSequence)
                return false;
            ++FSequence;
            PutChunk(stream, "IDAT", std::span(*data).subspan(4));
            FAt = chunk->End();
        }
    }

    const TFileBytes& FFile;
    // The header's data, the palette's and the transparency's, as the file has them.
    std::vector<std::byte> FHeader;
    std::vector<std::byte> FPalette;
    std::vector<std::byte> FTransparency;
    // Where the first image data chunk lies, and the first frame's control where it comes
    // before it (else 0).
    uint64_t FImageData = 0;
    uint64_t FFirstControl = 0;
    // A file without animation: its image data is its one frame.
    bool FStill = false;
    // The next chunk to read, and the sequence number it must carry.
    uint64_t FAt = 0;
    uint32_t FSequence = 0;
    uint32_t FNext = 0;
    bool FFailed = false;
};

} // namespace

std::unique_ptr<TAnimation> OpenApng(const TFileBytes& file) {
    return TApngAnimation::Open(file);
}
