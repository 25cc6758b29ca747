// Decoder process: what is special about WebP files; trusts none of the file.
#include "Homes.h"

#include "Exif.h"

#include <webp/decode.h>
#include <webp/demux.h>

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

// The frames as libwebp's demuxer finds them, each decoded by libwebp into an image of its
// own rectangle, and composited by the canvas as GIF's and APNG's are: libwebp's animation
// decoder would composite every frame onto a canvas of its own, which the canvas already is.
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
        const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
        animation->FPlays = animated ? WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT) : 1;
        return animation;
    }
    ~TWebPAnimation() override { WebPDemuxDelete(FDemux); }

    std::optional<TAnimationFrame> Next() override {
        WebPIterator at{};
        if (FNext >= FFrameCount || !WebPDemuxGetFrame(FDemux, static_cast<int>(FNext) + 1, &at))
            return std::nullopt;
        ++FNext;
        TAnimationFrame frame;
        frame.pixels =
            AllocateFramePixels(static_cast<uint32_t>(at.width), static_cast<uint32_t>(at.height));
        frame.left = at.x_offset;
        frame.top = at.y_offset;
        frame.disposal = at.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND ? TDisposal::Background
                                                                          : TDisposal::None;
        frame.blending = at.blend_method == WEBP_MUX_BLEND ? TBlending::Over : TBlending::Source;
        frame.fileDelay = static_cast<uint32_t>(std::max(at.duration, 0));
        frame.delay = ShownDelay(frame.fileDelay);
        FIBITMAP* image = frame.pixels.get();
        // FreeImage's 32-bit pixels are libwebp's BGRA, straight alpha, on a little-endian
        // machine; its rows are the other way up.
        const bool decoded =
            image &&
            WebPDecodeBGRAInto(at.fragment.bytes, at.fragment.size, FreeImage_GetBits(image),
                               size_t{FreeImage_GetPitch(image)} * FreeImage_GetHeight(image),
                               static_cast<int>(FreeImage_GetPitch(image))) != nullptr;
        WebPDemuxReleaseIterator(&at);
        if (!decoded || !FreeImage_FlipVertical(image))
            return std::nullopt;
        return frame;
    }
    void Rewind() override { FNext = 0; }

private:
    TWebPAnimation() = default;

    std::vector<uint8_t> FBytes;
    WebPDemuxer* FDemux = nullptr;
    uint32_t FNext = 0;
};

std::unique_ptr<TAnimation> OpenAnimation(const TFileBytes& file) {
    return TWebPAnimation::Open(file);
}

} // namespace

const TFormatHooks WebPHooks{
    .readsAllFirst = true,
    .orientation = Orientation,
    .openAnimation = OpenAnimation,
};
