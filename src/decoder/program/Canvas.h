// Decoder process: the pictures an animation's frames make, one after another; the frames
// are the file's, as hostile as the rest of it.
#pragma once

#include "Animation.h"
#include "FreeImagePtr.h"

#include <cstdint>
#include <vector>

// The canvas the frames are composited on, incrementally: each frame costs what its
// rectangle covers, whatever its index. It keeps its one image throughout, and, only while a
// frame that gives back what it covered is shown, a copy of that.
class TCanvas {
public:
    // A transparent canvas of width x height, 32 bits a pixel as the frames are; without an
    // image where it cannot be allocated.
    TCanvas(uint32_t width, uint32_t height);
    // The picture shown, which the next Compose changes in place; none where the canvas
    // could not be allocated.
    FIBITMAP* Image() const { return FImage.get(); }
    // The picture of frame, composited after the frame before it was disposed of: its
    // rectangle clipped to the canvas, blended as it says. Image() after it.
    FIBITMAP* Compose(const TAnimationFrame& frame);
    // Transparent again, as before the first frame.
    void Clear();

private:
    // Part of the canvas, in its coordinates from the top left.
    struct TRect {
        uint32_t left = 0;
        uint32_t top = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    TRect Clip(int64_t left, int64_t top, uint32_t width, uint32_t height) const;
    // The canvas's pixels of row y from the top, from column x.
    uint32_t* At(uint32_t x, uint32_t y) const;
    void Dispose();

    TFreeImagePtr FImage;
    // How the frame shown last is to be disposed of before the next, and where it lies.
    TDisposal FPending = TDisposal::None;
    TRect FPendingRect;
    // What that frame covered, where it is to be given back: its rectangle's rows in
    // order, top first. Its capacity is kept.
    std::vector<uint32_t> FSaved;
};
