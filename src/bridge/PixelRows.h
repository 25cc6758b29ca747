#pragma once

#include "Bitmap32.h"

#include <FreeImage.h>

#include <array>
#include <cstddef>
#include <vector>

// The loops of 24-bit (B, G, R to B, G, R, 0xFF) and 32-bit rows, here for the tests. The
// vector loop exists only where the processor has the instructions (null otherwise).
namespace PixelRowLoops {
using TRowLoop = void (*)(const BYTE* src, TColor32* dst, unsigned width);
void Bgr24Plain(const BYTE* src, TColor32* dst, unsigned width);
TRowLoop Bgr24Vector();
void Bgra32Copy(const BYTE* src, TColor32* dst, unsigned width);
} // namespace PixelRowLoops

// Rows of a standard FreeImage image turned into 32-bit pixels (bytes B, G, R, A), exactly as
// FreeImage_ConvertTo32Bits gives them, but straight into the caller's memory. The one
// difference: 16-bit masks other than 5-5-5 and 5-6-5, which FreeImage reads as 5-5-5, are
// read as they are.
class TPixelRows {
public:
    // Reads the layout of a FIT_BITMAP image of 1, 4, 8, 16, 24 or 32 bits a pixel; any
    // other layout leaves Valid() false.
    explicit TPixelRows(FIBITMAP* image);

    bool Valid() const { return FConvert != nullptr; }

    // Converts the image's scan line y (counted from the bottom, as FreeImage does) into
    // width pixels at dst.
    void Convert(unsigned y, TColor32* dst) const;

private:
    using TConvert = void (*)(const TPixelRows& rows, const BYTE* src, TColor32* dst);

    static void Palette1(const TPixelRows& rows, const BYTE* src, TColor32* dst);
    static void Palette4(const TPixelRows& rows, const BYTE* src, TColor32* dst);
    static void Palette8(const TPixelRows& rows, const BYTE* src, TColor32* dst);
    static void Masked16(const TPixelRows& rows, const BYTE* src, TColor32* dst);
    static void RowLoop(const TPixelRows& rows, const BYTE* src, TColor32* dst);

    // One 16-bit field: its bits and what each value of them becomes in 8 bits.
    struct TField {
        unsigned mask = 0;
        unsigned shift = 0;
        std::vector<BYTE> levels;
    };
    static TField Field(unsigned mask);

    const BYTE* FBits = nullptr;
    std::size_t FPitch = 0;
    unsigned FWidth = 0;
    TConvert FConvert = nullptr;
    PixelRowLoops::TRowLoop FRowLoop = nullptr;
    std::array<TColor32, 256> FPalette{};
    std::array<TField, 3> FFields; // red, green, blue
};
