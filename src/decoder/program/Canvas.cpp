// Decoder process.
#include "Canvas.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds an animation's pictures in one 32-bit image that Compose changes in place. Each call
// first undoes the previous frame as that frame asked, then clips the new one, saves the pixels
// beneath it if they must come back, and copies or blends it in. The pending disposal, its
// rectangle and the saved pixels carry over between calls, so frames must come in order.
static_assert(FI_RGBA_ALPHA_SHIFT == 24, "the canvas's alpha is a pixel's top byte");

// Straight alpha's "over": src laid on dst, each an alpha-unpremultiplied pixel. Exact to
// rounding, in 255ths of 255ths.
uint32_t Over(uint32_t src, uint32_t dst) {
    const uint32_t srcAlpha = src >> 24;
    if (srcAlpha == 255)
        return src;
    if (srcAlpha == 0)
        return dst;
    const uint32_t dstAlpha = dst >> 24;
    // The share of the pixel under it that shows through, and the whole, in 255 x 255ths.
    const uint32_t dstWeight = dstAlpha * (255 - srcAlpha);
    const uint32_t srcWeight = srcAlpha * 255;
    // At least 255, as a source alpha of 0 has already returned, so the division by it never meets
    // zero. At most 65025, which keeps the sums below within 32 bits.
    const uint32_t total = srcWeight + dstWeight;
    uint32_t out = ((total + 127) / 255) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        // Half the divisor rounds to nearest: 200 at alpha 128 over an opaque 100 gives (6528000 +
        // 3238500 + 32512) / 65025 = 150.
        out |= ((s * srcWeight + d * dstWeight + total / 2) / total) << shift;
    }
    return out;
}

} // namespace

TCanvas::TCanvas(uint32_t width, uint32_t height) : FImage(AllocateFramePixels(width, height)) {}

uint32_t* TCanvas::At(uint32_t x, uint32_t y) const {
    // FreeImage stores rows bottom-up, so row 0 of a canvas 10 high is scanline 9.
    const auto rows = FreeImage_GetHeight(FImage.get());
    return reinterpret_cast<uint32_t*>(
               FreeImage_GetScanLine(FImage.get(), static_cast<int>(rows - 1 - y))) +
           x;
}

TCanvas::TRect TCanvas::Clip(int64_t left, int64_t top, uint32_t width, uint32_t height) const {
    const int64_t canvasWidth = FreeImage_GetWidth(FImage.get());
    const int64_t canvasHeight = FreeImage_GetHeight(FImage.get());
    const int64_t x0 = std::clamp<int64_t>(left, 0, canvasWidth);
    const int64_t y0 = std::clamp<int64_t>(top, 0, canvasHeight);
    // The lower bound x0 keeps the width from going negative: a frame 30 wide at left -10 covers
    // columns 0 to 19, and one wholly outside becomes empty.
    const int64_t x1 = std::clamp<int64_t>(left + width, x0, canvasWidth);
    const int64_t y1 = std::clamp<int64_t>(top + height, y0, canvasHeight);
    return {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
            static_cast<uint32_t>(y1 - y0)};
}

void TCanvas::Dispose() {
    const TRect& rect = FPendingRect;
    const size_t rowBytes = size_t{rect.width} * 4;
    if (FPending == TDisposal::Background) {
        for (uint32_t y = 0; y < rect.height; ++y)
            std::memset(At(rect.left, rect.top + y), 0, rowBytes);
    } else if (FPending == TDisposal::Previous) {
        for (uint32_t y = 0; y < rect.height; ++y)
            std::memcpy(At(rect.left, rect.top + y), FSaved.data() + size_t{y} * rect.width,
                        rowBytes);
    }
    FPending = TDisposal::None;
}

FIBITMAP* TCanvas::Compose(const TAnimationFrame& frame) {
    FIBITMAP* pixels = frame.pixels.get();
    if (!FImage || !pixels || FreeImage_GetBPP(pixels) != 32 ||
        FreeImage_GetImageType(pixels) != FIT_BITMAP)
        return FImage.get();
    // Must come before the pending rectangle and the saved pixels are replaced below, as it reads
    // both.
    Dispose();
    const uint32_t width = FreeImage_GetWidth(pixels), height = FreeImage_GetHeight(pixels);
    const TRect rect = Clip(frame.left, frame.top, width, height);
    FPending = frame.disposal;
    FPendingRect = rect;
    if (frame.disposal == TDisposal::Previous) {
        FSaved.resize(size_t{rect.width} * rect.height);
        for (uint32_t y = 0; y < rect.height; ++y)
            std::memcpy(FSaved.data() + size_t{y} * rect.width, At(rect.left, rect.top + y),
                        size_t{rect.width} * 4);
    }
    // The frame's own column and row of the rectangle's first.
    const auto fromX = static_cast<uint32_t>(rect.left - frame.left);
    // A frame at top -5 starts from its own row 5.
    const auto fromY = static_cast<uint32_t>(rect.top - frame.top);
    for (uint32_t y = 0; y < rect.height; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(FreeImage_GetScanLine(
                               pixels, static_cast<int>(height - 1 - (fromY + y)))) +
                           fromX;
        uint32_t* to = At(rect.left, rect.top + y);
        // Source replaces alpha too, so a transparent pixel erases what was there.
        if (frame.blending == TBlending::Source)
            std::memcpy(to, from, size_t{rect.width} * 4);
        else
            for (uint32_t x = 0; x < rect.width; ++x)
                to[x] = Over(from[x], to[x]);
    }
    return FImage.get();
}

void TCanvas::Clear() {
    if (!FImage)
        return;
    std::memset(FreeImage_GetBits(FImage.get()), 0,
                size_t{FreeImage_GetPitch(FImage.get())} * FreeImage_GetHeight(FImage.get()));
    // Otherwise the next Compose would dispose of a frame the cleared canvas no longer holds.
    FPending = TDisposal::None;
}
