// Decoder process: what is special about JPEG files.
#include "Homes.h"

#include "Exif.h"
#include "HeaderImage.h"
#include "JpegMarkers.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct TMemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

// As the loader parsed it from the EXIF block. Not JPEG_EXIFROTATE: the loader's own turn
// drops the image's profile, and with it the mark that its pixels are CMYK, so JPEGs are
// turned by the same rule as the rest.
TOrientation Orientation(FIBITMAP* loaded, const TFileBytes&) {
    const uint16_t orientation = ParsedOrientation(loaded);
    return {orientation, orientation};
}

// What FreeImage's loader makes of the frame with flags, header-only as it is: libjpeg's
// colours (grey for one component, RGB for three, CMYK for four, kept as stored with
// JPEG_CMYK), its greys on JPEG_GREYSCALE, the scale the size asked for in the flags' upper
// half gives at 1/2, 1/4 or 1/8, and no turn, which the loader makes only with the pixels.
// The loader's header-only read runs libjpeg's jpeg_start_decompress, which reads every
// scan of a file of more than one, so it costs as much as the load.
TFreeImagePtr ReadHeader(const TFileBytes& file, int flags) {
    const std::optional<TJpegFrame> frame = ReadJpegFrame(file);
    if (!frame)
        return nullptr;
    const bool grey = (flags & JPEG_GREYSCALE) != 0;
    unsigned bpp = 0;
    switch (frame->components) {
    case 1:
        bpp = 8;
        break;
    case 3:
        bpp = grey ? 8 : 24;
        break;
    case 4:
        // libjpeg turns neither CMYK nor YCCK into grey: the load fails.
        if (grey)
            return nullptr;
        bpp = (flags & JPEG_CMYK) != 0 ? 32 : 24;
        break;
    default:
        // Colours libjpeg does not name, which the loader gives as it will.
        return nullptr;
    }
    unsigned scale = 1;
    if (const int size = flags >> 16; size > 0) {
        const double ratio = static_cast<double>(std::max(frame->width, frame->height)) / size;
        scale = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    }
    TFreeImagePtr header = ImageWithoutPixels((frame->width + scale - 1) / scale,
                                              (frame->height + scale - 1) / scale, bpp);
    if (header && bpp == 32)
        FreeImage_GetICCProfile(header.get())->flags |= FIICC_COLOR_IS_CMYK;
    return header;
}

// FreeImage's own loader over the file's bytes without their EXIF segments, which its EXIF
// reader can crash on: the picture, without the metadata that could not be read. CMYK
// pixels come as stored. None when there is no EXIF segment to leave out: the loader failed
// for another reason, and would again.
TOwnRead ReadWithoutExif(const TFileBytes& file, bool headerOnly) {
    if (headerOnly)
        return {ReadHeader(file, JPEG_CMYK), {}};
    if (file.Size() > UINT32_MAX)
        return {};
    try {
        std::vector<std::byte> bytes(file.Size());
        if (!file.Read(0, bytes) || !LeaveOutExif(bytes))
            return {};
        const std::unique_ptr<FIMEMORY, TMemoryCloser> memory(FreeImage_OpenMemory(
            reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())));
        if (!memory)
            return {};
        return {TFreeImagePtr(FreeImage_LoadFromMemory(FIF_JPEG, memory.get(), JPEG_CMYK)), {}};
    } catch (...) {
        // Memory refused, which the decoder learns from its heap, or an error the loader
        // let escape.
        return {};
    }
}

} // namespace

const TFormatHooks JpegHooks{
    .cmykLoadFlag = JPEG_CMYK,
    .orientation = Orientation,
    .readHeader = ReadHeader,
    .ownReader = {.read = ReadWithoutExif, .leavesOutMetadata = true},
};
