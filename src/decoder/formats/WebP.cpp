// Decoder process: what is special about WebP files; trusts none of the file.
#include "Homes.h"

#include "Exif.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// From the EXIF chunk among the RIFF chunks that follow its 12-byte header.
TOrientation Orientation(FIBITMAP*, const TFileBytes& file) {
    std::array<std::byte, 12> header;
    if (!file.Read(0, header) || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WEBP", 4) != 0)
        return {};
    const uint64_t end =
        std::min<uint64_t>(file.Size(), uint64_t{Get32(std::span(header).subspan(4), false)} + 8);
    uint64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= end; ++chunk) {
        std::array<std::byte, 8> head;
        if (!file.Read(at, head))
            return {};
        const uint64_t size = Get32(std::span(head).subspan(4), false);
        if (std::memcmp(head.data(), "EXIF", 4) == 0) {
            if (size > end - at - 8)
                return {};
            std::array<std::byte, 6> marker;
            const bool marked = size >= 6 && file.Read(at + 8, marker) &&
                                std::memcmp(marker.data(), "Exif\0", 6) == 0;
            const uint64_t base = at + 8 + (marked ? 6 : 0);
            const uint64_t limit = at + 8 + size;
            const std::optional<TTiffStructure> structure = TTiffStructure::Open(
                [&file, limit](uint64_t offset, std::span<std::byte> out) {
                    return offset <= limit && out.size() <= limit - offset &&
                           file.Read(offset, out);
                },
                base);
            const uint16_t orientation = structure ? OrientationIn(*structure) : 0;
            return {orientation, orientation};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

static_assert(FI_RGBA_BLUE == 0 && FI_RGBA_RED == 2 && FI_RGBA_ALPHA == 3,
              "FreeImage's 32-bit pixels are libwebp's BGRA");

uint32_t Get24(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16;
}

bool IsChunk(const uint8_t* at, const char* name) {
    return std::memcmp(at, name, 4) == 0;
}

// A frame as the file places it, and its bitstream: its alpha chunk, where it has one, and
// its image chunk.
struct TWebPFrame {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t duration = 0;
    bool background = false;
    bool blend = true;
    const uint8_t* bitstream = nullptr;
    size_t size = 0;
};

// The frame of an ANMF chunk's data, as libwebp's demuxer reads it: the frame's place,
// size, duration and methods, then chunks, of which an alpha chunk and the image chunk after
// it are the bitstream (a lossless image holds its own alpha, and an alpha chunk before it
// is not part of it).
std::optional<TWebPFrame> ReadFrame(const uint8_t* data, size_t size) {
    if (size < 16)
        return std::nullopt;
    TWebPFrame frame;
    frame.left = 2 * Get24(data);
    frame.top = 2 * Get24(data + 3);
    frame.width = 1 + Get24(data + 6);
    frame.height = 1 + Get24(data + 9);
    frame.duration = Get24(data + 12);
    frame.background = (data[15] & 1) != 0;
    frame.blend = (data[15] & 2) == 0;
    const uint8_t* alpha = nullptr;
    for (size_t at = 16; size - at >= 8;) {
        const uint32_t length = Get32(std::as_bytes(std::span(data + at + 4, 4)), false);
        if (length > size - at - 8)
            return std::nullopt;
        const uint8_t* chunk = data + at;
        if (IsChunk(chunk, "ALPH") && !alpha) {
            alpha = chunk;
        } else if (IsChunk(chunk, "VP8 ") || IsChunk(chunk, "VP8L")) {
            frame.bitstream = alpha && IsChunk(chunk, "VP8 ") ? alpha : chunk;
            frame.size = static_cast<size_t>(chunk + 8 + length - frame.bitstream);
            return frame;
        }
        at += 8 + uint64_t{length} + (length & 1);
    }
    return std::nullopt;
}

// The frames of a file libwebp's demuxer has found whole, each decoded by libwebp into an
// image of its own rectangle, and composited by the canvas as GIF's and APNG's are:
// libwebp's animation decoder composites every frame onto a canvas of its own, which the
// canvas already is. The frames are found by walking the file's chunks from one to the
// next, as the demuxer's iterator finds each by counting from the first.
class TWebPAnimation final : public TAnimation {
public:
    static std::unique_ptr<TAnimation> Open(const TFileBytes& file) {
        // The demuxer reads from memory; a file beyond what one allocation can hold is no
        // WebP (its RIFF size is 32 bits).
        if (file.Size() < 12 || file.Size() > UINT32_MAX)
            return nullptr;
        auto animation = std::unique_ptr<TWebPAnimation>(new TWebPAnimation);
        animation->FBytes.resize(file.Size());
        if (!file.Read(0, {reinterpret_cast<std::byte*>(animation->FBytes.data()),
                           animation->FBytes.size()}))
            return nullptr;
        const WebPData data{animation->FBytes.data(), animation->FBytes.size()};
        animation->FDemux = WebPDemux(&data);
        WebPDemuxer* demux = animation->FDemux;
        if (!demux)
            return nullptr;
        const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
        const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
        if (width == 0 || height == 0 || frames == 0 ||
            !ClaimFitsFile(FIF_WEBP, uint64_t{width} * height, file.Size()))
            return nullptr;
        animation->FWidth = width;
        animation->FHeight = height;
        animation->FFrameCount = frames;
        // A still picture has no loop count, and plays once; 0 is for ever.
        animation->FAnimated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
        animation->FPlays = animation->FAnimated ? WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT) : 1;
        // Where the RIFF chunks end, as the demuxer found them.
        animation->FEnd = std::min<size_t>(
            animation->FBytes.size(),
            size_t{Get32(std::as_bytes(std::span(animation->FBytes).subspan(4, 4)), false)} + 8);
        animation->Rewind();
        return animation;
    }
    ~TWebPAnimation() override { WebPDemuxDelete(FDemux); }

    std::optional<TAnimationFrame> Next() override {
        if (FNext >= FFrameCount)
            return std::nullopt;
        const std::optional<TWebPFrame> found = FAnimated ? NextAnimationFrame() : StillFrame();
        if (!found)
            return std::nullopt;
        ++FNext;
        TAnimationFrame frame;
        frame.pixels = AllocateFramePixels(found->width, found->height);
        frame.left = found->left;
        frame.top = found->top;
        frame.disposal = found->background ? TDisposal::Background : TDisposal::None;
        frame.blending = found->blend ? TBlending::Over : TBlending::Source;
        frame.fileDelay = found->duration;
        frame.delay = ShownDelay(frame.fileDelay);
        FIBITMAP* image = frame.pixels.get();
        int width = 0, height = 0;
        // Straight alpha; FreeImage's rows are the other way up.
        if (!image || !WebPGetInfo(found->bitstream, found->size, &width, &height) ||
            static_cast<uint32_t>(width) != found->width ||
            static_cast<uint32_t>(height) != found->height ||
            !WebPDecodeBGRAInto(found->bitstream, found->size, FreeImage_GetBits(image),
                                size_t{FreeImage_GetPitch(image)} * FreeImage_GetHeight(image),
                                static_cast<int>(FreeImage_GetPitch(image))) ||
            !FreeImage_FlipVertical(image))
            return std::nullopt;
        return frame;
    }
    void Rewind() override {
        FNext = 0;
        FAt = 12;
    }

private:
    TWebPAnimation() = default;

    std::optional<TWebPFrame> NextAnimationFrame() {
        while (FEnd - std::min(FAt, FEnd) >= 8) {
            const uint8_t* chunk = FBytes.data() + FAt;
            const uint32_t length = Get32(std::as_bytes(std::span(chunk + 4, 4)), false);
            if (length > FEnd - FAt - 8)
                return std::nullopt;
            FAt += 8 + uint64_t{length} + (length & 1);
            if (IsChunk(chunk, "ANMF"))
                return ReadFrame(chunk + 8, length);
        }
        return std::nullopt;
    }

    // The one frame of a still picture, the whole canvas.
    std::optional<TWebPFrame> StillFrame() const {
        WebPIterator at{};
        if (!WebPDemuxGetFrame(FDemux, 1, &at))
            return std::nullopt;
        TWebPFrame frame;
        frame.width = static_cast<uint32_t>(at.width);
        frame.height = static_cast<uint32_t>(at.height);
        frame.blend = false;
        frame.bitstream = at.fragment.bytes;
        frame.size = at.fragment.size;
        WebPDemuxReleaseIterator(&at);
        return frame;
    }

    std::vector<uint8_t> FBytes;
    WebPDemuxer* FDemux = nullptr;
    bool FAnimated = false;
    size_t FEnd = 0;
    // The next chunk, and the frame it holds or is before.
    size_t FAt = 0;
    uint32_t FNext = 0;
};

std::unique_ptr<TAnimation> OpenAnimation(const TFileBytes& file) {
    return TWebPAnimation::Open(file);
}

// An animated file's frames, its ANMF chunks counted up to bound without reading their data;
// a still file is one.
uint32_t CountFrames(const TFileBytes& file, uint32_t bound) {
    std::array<std::byte, 12> header;
    if (!file.Read(0, header) || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WEBP", 4) != 0)
        return 1;
    const uint64_t end =
        std::min<uint64_t>(file.Size(), uint64_t{Get32(std::span(header).subspan(4), false)} + 8);
    uint32_t frames = 0;
    for (uint64_t at = 12; at + 8 <= end && frames < bound;) {
        std::array<std::byte, 8> head;
        if (!file.Read(at, head))
            break;
        const uint64_t size = Get32(std::span(head).subspan(4), false);
        if (std::memcmp(head.data(), "ANMF", 4) == 0)
            ++frames;
        at += 8 + size + (size & 1);
    }
    return std::max<uint32_t>(frames, 1);
}

} // namespace

const TFormatHooks WebPHooks{
    .readsAllFirst = true,
    .countPages = CountFrames,
    .orientation = Orientation,
    .openAnimation = OpenAnimation,
};
