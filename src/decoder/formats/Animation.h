// Decoder process: the frames of an animated file, as its format's home reads them; the
// file is hostile, and every number here is its word, bounded where it is read.
#pragma once

#include "FileBytes.h"
#include "FreeImagePtr.h"

#include <cstdint>
#include <memory>
#include <optional>

// What becomes of a frame's rectangle once it has been shown, before the next frame is drawn.
enum class TDisposal : uint8_t {
    // Left as it is.
    None,
    // Cleared to transparent.
    Background,
    // Given back what it held before the frame was drawn.
    Previous,
};

// How a frame's pixels meet the canvas under them.
enum class TBlending : uint8_t {
    // They replace it, alpha and all.
    Source,
    // They are laid over it, as straight alpha composites.
    Over,
};

struct TAnimationFrame {
    // Its pixels: 32 bits, straight alpha, rows bottom-up as FreeImage keeps them. Its width
    // and height are the rectangle's.
    TFreeImagePtr pixels;
    // Where its top left pixel lies on the canvas, from the canvas's top left.
    int64_t left = 0;
    int64_t top = 0;
    TDisposal disposal = TDisposal::None;
    TBlending blending = TBlending::Over;
    // How long it shows, in milliseconds: as the file says it, and as it is shown
    // (ShownDelay).
    uint32_t fileDelay = 0;
    uint32_t delay = 0;
};

// The frames of one file, read in order, one at a time: a frame costs what it holds,
// whatever its index.
class TAnimation {
public:
    virtual ~TAnimation() = default;
    uint32_t Width() const { return FWidth; }
    uint32_t Height() const { return FHeight; }
    // Frames the file holds, counted without decoding any; where the count costs a walk
    // through the file, only once asked.
    virtual uint32_t FrameCount() const { return FFrameCount; }
    // How many times the whole animation plays; 0 for ever.
    uint32_t Plays() const { return FPlays; }
    // The next frame, the first after Rewind; none after the last, or where the file fails.
    virtual std::optional<TAnimationFrame> Next() = 0;
    // Back to the first frame.
    virtual void Rewind() = 0;

protected:
    uint32_t FWidth = 0;
    uint32_t FHeight = 0;
    uint32_t FFrameCount = 0;
    uint32_t FPlays = 1;
};

// A delay as browsers show it: 10 ms or less counts as 100 ms, as files made for the
// earliest of them expect.
uint32_t ShownDelay(uint32_t fileDelay);

// An image of width x height for a frame's pixels (TAnimationFrame), cleared to transparent;
// none for a side of 0 or beyond an int.
TFreeImagePtr AllocateFramePixels(uint64_t width, uint64_t height);
