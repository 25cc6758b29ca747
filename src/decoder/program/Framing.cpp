// Decoder process; the frame is the file's, as hostile as the rest of it.
#include "Framing.h"

#include "HeaderOnly.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// The frame fits only an image of the exact width and height it was read for, in one of the three
// float types PixelAt can read. The INT_MAX bounds keep the int casts in Allocate and PlaceInFrame
// from changing the size.
bool Frames(FIBITMAP* image, const TFrame& frame) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    return (type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF) &&
           FreeImage_GetWidth(image) == frame.imageWidth &&
           FreeImage_GetHeight(image) == frame.imageHeight && frame.width > 0 && frame.height > 0 &&
           frame.width <= INT_MAX && frame.height <= INT_MAX;
}

// Any type but grey and RGB is read as RGBA, so the caller must have passed the image through
// Frames first. Pixels without alpha become opaque, unlike the transparent surround.
FIRGBAF PixelAt(const BYTE* row, FREE_IMAGE_TYPE type, uint32_t x) {
    if (type == FIT_FLOAT) {
        const float grey = reinterpret_cast<const float*>(row)[x];
        return {grey, grey, grey, 1};
    }
    if (type == FIT_RGBF) {
        const FIRGBF& pixel = reinterpret_cast<const FIRGBF*>(row)[x];
        return {pixel.red, pixel.green, pixel.blue, 1};
    }
    return reinterpret_cast<const FIRGBAF*>(row)[x];
}

void CopyAttributes(FIBITMAP* from, FIBITMAP* to) {
    FreeImage_CloneMetadata(to, from);
    if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(from); icc && icc->size > 0) {
        // This call takes only the data and size, so the flags are carried over separately.
        if (FIICCPROFILE* copy = FreeImage_CreateICCProfile(to, icc->data, icc->size))
            copy->flags = icc->flags;
    }
    FreeImage_SetDotsPerMeterX(to, FreeImage_GetDotsPerMeterX(from));
    FreeImage_SetDotsPerMeterY(to, FreeImage_GetDotsPerMeterY(from));
}

// The image's columns or rows [first, last) that lie within the frame's size, from an image
// of count whose first lies at offset in the frame; empty where none does.
struct TSpan {
    int64_t first;
    int64_t last;
};
// For count 100, offset -20 and size 50 this gives [20, 70). With offset 60 last would be -10, and
// the max makes it the empty [0, 0).
TSpan Within(uint32_t count, int64_t offset, uint32_t size) {
    const int64_t first = std::max<int64_t>(0, -offset);
    const int64_t last = std::min<int64_t>(count, int64_t{size} - offset);
    return {first, std::max(first, last)};
}

// Callers check Frames first, as the sizes are cast to int here.
TFreeImagePtr Allocate(const TFrame& frame, bool headerOnly) {
    return TFreeImagePtr(
        FreeImage_AllocateHeaderT(headerOnly, FIT_RGBAF, static_cast<int>(frame.width),
                                  static_cast<int>(frame.height), 8 * sizeof(FIRGBAF), 0, 0, 0));
}

} // namespace

TFreeImagePtr FramedHeader(FIBITMAP* header, const TFrame& frame) {
    if (!header || !Frames(header, frame))
        return {};
    return Allocate(frame, true);
}

bool PlaceInFrame(TFreeImagePtr& image, const TFrame& frame) {
    FIBITMAP* source = image.get();
    if (!source || !Frames(source, frame))
        return false;
    const bool pixels = FreeImage_HasPixels(source);
    // FreeImage clears a new image's pixels: transparent black.
    TFreeImagePtr framed = Allocate(frame, !pixels);
    if (!framed)
        return false;
    if (pixels) {
        const FREE_IMAGE_TYPE type = FreeImage_GetImageType(source);
        const TSpan columns = Within(frame.imageWidth, frame.left, frame.width);
        const TSpan rows = Within(frame.imageHeight, frame.top, frame.height);
        // Rows are kept bottom-up.
        for (int64_t y = rows.first; y < rows.last; ++y) {
            const BYTE* from =
                FreeImage_GetScanLine(source, static_cast<int>(frame.imageHeight - 1 - y));
            auto* to = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(
                framed.get(), static_cast<int>(frame.height - 1 - (y + frame.top))));
            // Within keeps x + frame.left inside the framed row, so no check is needed per pixel.
            for (int64_t x = columns.first; x < columns.last; ++x)
                to[x + frame.left] = PixelAt(from, type, static_cast<uint32_t>(x));
        }
    }
    // Must come before image is replaced, as source still points to the picture it holds.
    CopyAttributes(source, framed.get());
    image = std::move(framed);
    return true;
}
