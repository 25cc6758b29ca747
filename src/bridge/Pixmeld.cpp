#include "Pixmeld.h"

#include "Bitmap32.h"
#include "ColourTransform.h"
#include "FreeBitmap.h"
#include "FreeImagePtr.h"
#include "LargeBlocks.h"
#include "PixelRows.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The two sides keep their rows in opposite orders: copying row y to row height-1-y
// does the block copy and the flip in one pass over the memory.
// Rows between looks at the stop flag: a few milliseconds of copying at most.
constexpr unsigned RowsBetweenStops = 64;

bool Stopped(const std::atomic<bool>* stop, unsigned row) {
    return stop && row % RowsBetweenStops == 0 && stop->load(std::memory_order_relaxed);
}

bool CopyRowsReversed(const BYTE* src, std::size_t srcPitch, BYTE* dst, std::size_t dstPitch,
                      std::size_t rowBytes, unsigned height, const std::atomic<bool>* stop) {
    const BYTE* srcRow = src + (height - 1) * srcPitch;
    for (unsigned y = 0; y < height; ++y, srcRow -= srcPitch, dst += dstPitch) {
        if (Stopped(stop, y)) {
            return false;
        }
        std::memcpy(dst, srcRow, rowBytes);
    }
    return true;
}

int ClampedToInt(unsigned value) {
    return static_cast<int>(std::min<unsigned>(value, std::numeric_limits<int>::max()));
}

} // namespace

bool CopyToBitmap32(FIBITMAP* src, TBitmap32* bitmap, const std::atomic<bool>* stop) {
    // A header-only image has nothing to copy.
    if (!src || !bitmap || !FreeImage_HasPixels(src)) {
        return false;
    }
    // Before any conversion: a 32-bit copy of a size the bitmap refuses would only take
    // memory on the way to the same error.
    TBitmap32::CheckSize(ClampedToInt(FreeImage_GetWidth(src)),
                         ClampedToInt(FreeImage_GetHeight(src)));
    // Non-standard sample types are first made displayable, as the image pane shows them,
    // so that no raw samples are taken for colours. Without an image to copy, the bitmap
    // keeps what it has.
    FIBITMAP* source = src;
    TFreeImagePtr standard;
    if (FreeImage_GetImageType(source) != FIT_BITMAP) {
        standard.reset(CreateStandardImage(source));
        if (!standard) {
            return false;
        }
        source = standard.get();
    }
    // Standard layouts are converted straight into the bitmap's rows; anything else goes
    // through FreeImage's own 32-bit copy.
    TPixelRows rows(source);
    TFreeImagePtr converted;
    if (!rows.Valid()) {
        converted.reset(FreeImage_ConvertTo32Bits(source));
        if (!converted) {
            return false;
        }
        source = converted.get();
        rows = TPixelRows(source);
        if (!rows.Valid()) {
            return false;
        }
    }

    const unsigned width = FreeImage_GetWidth(source);
    const unsigned height = FreeImage_GetHeight(source);
    {
        // A new large bitmap faults in huge pages as it is written, not 4 KiB at a time.
        const TLargeBlockScope largeBlocks;
        bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));
    }
    if (!bitmap->Empty()) {
        // The two sides keep their rows in opposite orders: the bitmap's top row is the
        // image's last scan line.
        for (unsigned y = 0; y < height; ++y) {
            if (Stopped(stop, y)) {
                return false;
            }
            rows.Convert(height - 1 - y, bitmap->ScanLine(static_cast<int>(y)));
        }
    }
    // FreeImage's conversions drop the profile: it travels beside the pixels. Only an RGB
    // one describes the bitmap's pixels.
    const QByteArray profile = ProfileBytes(src);
    bitmap->SetProfile(ProfileSpace(profile) == TProfileSpace::Rgb
                           ? QByteArray(profile.constData(), profile.size())
                           : QByteArray());
    bitmap->Changed();
    return true;
}

FIBITMAP* CreateFromBitmap32(const TBitmap32* bitmap, const std::atomic<bool>* stop) {
    if (!bitmap || bitmap->Empty()) {
        return nullptr;
    }
    FIBITMAP* image = nullptr;
    {
        // FreeImage zeroes the image it allocates: in huge pages that costs a fault for every
        // 2 MiB, not for every 4 KiB.
        const TLargeBlockScope largeBlocks;
        image = FreeImage_Allocate(bitmap->Width(), bitmap->Height(), 32, 0, 0, 0);
    }
    if (!image) {
        return nullptr;
    }
    const auto rowBytes = std::size_t{static_cast<unsigned>(bitmap->Width())} * sizeof(TColor32);
    if (!CopyRowsReversed(reinterpret_cast<const BYTE*>(bitmap->Bits()), rowBytes,
                          FreeImage_GetBits(image), FreeImage_GetPitch(image), rowBytes,
                          static_cast<unsigned>(bitmap->Height()), stop)) {
        FreeImage_Unload(image);
        return nullptr;
    }
    const QByteArray& profile = bitmap->Profile();
    if (!profile.isEmpty()) {
        // FreeImage copies the bytes.
        FreeImage_CreateICCProfile(image, const_cast<char*>(profile.constData()),
                                   static_cast<long>(profile.size()));
    }
    return image;
}
