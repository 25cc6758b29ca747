#pragma once

#include "Bitmap32.h"

#include <FreeImage.h>

#include <array>
#include <cstddef>
#include <vector>

// Rows of a standard FreeImage image turned into 32-bit pixels (bytes B, G, R, A), exactly as
// FreeImage_ConvertTo32Bits gives them, but straight into the caller's memory.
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
    static void Bgr24(const TPixelRows& rows, const BYTE* src, TColor32* dst);
    static void Bgra32(const TPixelRows& rows, const BYTE* src, TColor32* dst);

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
    std::array<TColor32, 256> FPalette{};
    std::array<TField, 3> FFields; // red, green, blue
};

// 24-bit B, G, R pixels to B, G, R, 0xFF: the plain loop, and the vector loop the processor
// is checked for (none where it lacks the instructions). Both are here for the tests.
namespace Bgr24Rows {
using TRowFunction = void (*)(const BYTE* src, TColor32* dst, unsigned width);
void Plain(const BYTE* src, TColor32* dst, unsigned width);
TRowFunction Vector();
} // namespace Bgr24Rows
