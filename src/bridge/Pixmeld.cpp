#include "Pixmeld.h"

#include "Bitmap32.h"
#include "FreeBitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace {

struct ImageUnloader {
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using ImagePtr = std::unique_ptr<FIBITMAP, ImageUnloader>;

// A 32-bit standard bitmap with the pixels of image, or none. Non-standard sample types
// are first made displayable, as the image pane shows them, so that no raw samples are
// taken for colours.
ImagePtr To32Bits(FIBITMAP* image) {
    ImagePtr standard;
    if (FreeImage_GetImageType(image) != FIT_BITMAP) {
        standard.reset(CreateStandardImage(image));
        if (!standard) {
            return nullptr;
        }
        image = standard.get();
    }
    if (FreeImage_GetBPP(image) == 32) {
        return standard;
    }
    return ImagePtr(FreeImage_ConvertTo32Bits(image));
}

// The two sides keep their rows in opposite orders: copying row y to row height-1-y
// does the block copy and the flip in one pass over the memory.
void CopyRowsReversed(const BYTE* src, std::size_t srcPitch, BYTE* dst, std::size_t dstPitch,
                      std::size_t rowBytes, unsigned height) {
    const BYTE* srcRow = src + (height - 1) * srcPitch;
    for (unsigned y = 0; y < height; ++y, srcRow -= srcPitch, dst += dstPitch) {
        std::memcpy(dst, srcRow, rowBytes);
    }
}

int ClampedToInt(unsigned value) {
    return static_cast<int>(std::min<unsigned>(value, std::numeric_limits<int>::max()));
}

} // namespace

bool CopyToBitmap32(FIBITMAP* src, TBitmap32* bitmap) {
    // A header-only image has nothing to copy.
    if (!src || !bitmap || !FreeImage_HasPixels(src)) {
        return false;
    }
    // Before any conversion: a 32-bit copy of a size the bitmap refuses would only take
    // memory on the way to the same error.
    TBitmap32::CheckSize(ClampedToInt(FreeImage_GetWidth(src)),
                         ClampedToInt(FreeImage_GetHeight(src)));
    ImagePtr converted;
    FIBITMAP* source = src;
    if (FreeImage_GetImageType(src) != FIT_BITMAP || FreeImage_GetBPP(src) != 32) {
        converted = To32Bits(src);
        // Without an image to copy, the bitmap keeps what it has.
        if (!converted) {
            return false;
        }
        source = converted.get();
    }

    const unsigned width = FreeImage_GetWidth(source);
    const unsigned height = FreeImage_GetHeight(source);
    bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));
    if (!bitmap->Empty()) {
        const auto rowBytes = std::size_t{width} * sizeof(TColor32);
        CopyRowsReversed(FreeImage_GetBits(source), FreeImage_GetPitch(source),
                         reinterpret_cast<BYTE*>(bitmap->Bits()), rowBytes, rowBytes, height);
    }
    bitmap->Changed();
    return true;
}

FIBITMAP* CreateFromBitmap32(const TBitmap32* bitmap) {
    if (!bitmap || bitmap->Empty()) {
        return nullptr;
    }
    FIBITMAP* image = FreeImage_Allocate(bitmap->Width(), bitmap->Height(), 32, 0, 0, 0);
    if (!image) {
        return nullptr;
    }
    const auto rowBytes = std::size_t{static_cast<unsigned>(bitmap->Width())} * sizeof(TColor32);
    CopyRowsReversed(reinterpret_cast<const BYTE*>(bitmap->Bits()), rowBytes,
                     FreeImage_GetBits(image), FreeImage_GetPitch(image), rowBytes,
                     static_cast<unsigned>(bitmap->Height()));
    return image;
}
