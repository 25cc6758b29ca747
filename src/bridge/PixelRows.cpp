/*
 * Turns rows of a FreeImage bitmap into 32-bit pixels, blue in the lowest byte and alpha in the
 * highest. The constructor examines the image once, builds the palette or channel tables its depth
 * needs and picks a converter, which Convert then calls for one row at a time. The pixels are read
 * from the image's own memory, so the image must outlive this object. An image that is null, has
 * no pixels, or is of another type or depth is given no converter here, and Convert must not be
 * called for it.
 */
#include "PixelRows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#define PIXMELD_X86_64_LOOPS 1
#endif

namespace {

constexpr TColor32 kOpaque = 0xFF000000u;

// Each byte is widened before it is shifted, so alpha can reach the top bit without passing
// through a signed int. Blue 1, green 2, red 3, alpha 255 give 0xFF030201.
TColor32 Pixel(BYTE blue, BYTE green, BYTE red, BYTE alpha) {
    return TColor32{blue} | TColor32{green} << 8 | TColor32{red} << 16 | TColor32{alpha} << 24;
}

#ifdef PIXMELD_X86_64_LOOPS
// 16 pixels (48 bytes) a turn: each quarter of them is moved to its own register and spread
// by one byte shuffle; the rest goes through the plain loop.
__attribute__((target("ssse3"))) void Bgr24Ssse3(const BYTE* src, TColor32* dst, unsigned width) {
    // An index of -1 makes the shuffle write a zero byte, which leaves the place free for alpha to
    // be or-ed in.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(kOpaque));
    unsigned x = 0;
    // The test keeps reads and writes inside the row: a width of 35 takes two turns for 32 pixels
    // and leaves 3 to the plain loop.
    for (; x + 16 <= width; x += 16, src += 48, dst += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        // Pixels straddle the 16-byte loads, so p0 to p3 are lined up to start at bytes 0, 12, 24
        // and 36. The shuffle uses only the low 12 bytes of each.
        const __m128i p0 = a;
        const __m128i p1 = _mm_alignr_epi8(b, a, 12);
        const __m128i p2 = _mm_alignr_epi8(c, b, 8);
        const __m128i p3 = _mm_srli_si128(c, 4);
        auto* out = reinterpret_cast<__m128i*>(dst);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(p0, spread), alpha));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, spread), alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, spread), alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, spread), alpha));
    }
    PixelRowLoops::Bgr24Plain(src, dst, width - x);
}
#endif

} // namespace

namespace PixelRowLoops {

void Bgr24Plain(const BYTE* src, TColor32* dst, unsigned width) {
    for (unsigned x = 0; x < width; ++x, src += 3) {
        dst[x] = Pixel(src[0], src[1], src[2], 0xFF);
    }
}

TRowLoop Bgr24Vector() {
#ifdef PIXMELD_X86_64_LOOPS
    // The processor is asked once, at the first call. Without SSSE3 the answer is null and the
    // constructor falls back to the plain loop, as the vector code would stop on an illegal
    // instruction.
    static const TRowLoop chosen = __builtin_cpu_supports("ssse3") ? Bgr24Ssse3 : nullptr;
    return chosen;
#else
    return nullptr;
#endif
}

// The source's alpha is kept as it is, unlike the 24-bit loops, which set it to 255.
void Bgra32Copy(const BYTE* src, TColor32* dst, unsigned width) {
    std::memcpy(dst, src, std::size_t{width} * sizeof(TColor32));
}

} // namespace PixelRowLoops

TPixelRows::TPixelRows(FIBITMAP* image) {
    if (!image || !FreeImage_HasPixels(image) || FreeImage_GetImageType(image) != FIT_BITMAP) {
        return;
    }
    FBits = FreeImage_GetBits(image);
    FPitch = FreeImage_GetPitch(image);
    FWidth = FreeImage_GetWidth(image);
    const unsigned bpp = FreeImage_GetBPP(image);
    switch (bpp) {
    case 1:
    case 4:
    case 8: {
        // Indices past the colours the image lists read black. Alpha comes from the
        // transparency table only while the image says it is transparent, and indices past
        // the table's entries are opaque.
        const unsigned colours = std::min(FreeImage_GetColorsUsed(image), 1u << bpp);
        const RGBQUAD* palette = FreeImage_GetPalette(image);
        const BYTE* table =
            FreeImage_IsTransparent(image) ? FreeImage_GetTransparencyTable(image) : nullptr;
        const unsigned entries = table ? FreeImage_GetTransparencyCount(image) : 0;
        // With 16 colours and a transparency table of one zero, index 0 is transparent, 1 to 15
        // are opaque, and those from 16 on are opaque black.
        for (unsigned i = 0; i < FPalette.size(); ++i) {
            const BYTE alpha = i < entries ? table[i] : 0xFF;
            FPalette[i] = palette && i < colours ? Pixel(palette[i].rgbBlue, palette[i].rgbGreen,
                                                         palette[i].rgbRed, alpha)
                                                 : Pixel(0, 0, 0, alpha);
        }
        FConvert = bpp == 1 ? Palette1 : bpp == 4 ? Palette4 : Palette8;
        break;
    }
    case 16: {
        unsigned red = FreeImage_GetRedMask(image);
        unsigned green = FreeImage_GetGreenMask(image);
        unsigned blue = FreeImage_GetBlueMask(image);
        // An image without masks is 5-5-5, as in a BMP file and for FreeImage itself.
        if (red == 0 && green == 0 && blue == 0) {
            red = FI16_555_RED_MASK;
            green = FI16_555_GREEN_MASK;
            blue = FI16_555_BLUE_MASK;
        }
        // The order red, green, blue is the one Masked16 unpacks.
        FFields = {Field(red), Field(green), Field(blue)};
        FConvert = Masked16;
        break;
    }
    case 24:
        FRowLoop = PixelRowLoops::Bgr24Vector();
        if (!FRowLoop) {
            FRowLoop = PixelRowLoops::Bgr24Plain;
        }
        FConvert = RowLoop;
        break;
    case 32:
        FRowLoop = PixelRowLoops::Bgra32Copy;
        FConvert = RowLoop;
        break;
    default:
        break;
    }
}

void TPixelRows::Convert(unsigned y, TColor32* dst) const {
    // FreeImage stores the bottom row first, so y counts upwards. It is not checked against the
    // height, and dst needs room for a full row.
    FConvert(*this, FBits + y * FPitch, dst);
}

TPixelRows::TField TPixelRows::Field(unsigned mask) {
    // FreeImage widens a field of n bits as v * 255 / (2^n - 1), and so does every other mask
    // here: its own 5-5-5 reading of them gives wrong colours. A field of no bits reads 0.
    TField field;
    mask &= 0xFFFFu;
    if (mask == 0) {
        // The table must not be empty, because Masked16 looks levels up without a test.
        field.levels.assign(1, 0);
        return field;
    }
    field.mask = mask;
    field.shift = static_cast<unsigned>(std::countr_zero(mask));
    // The largest value the shifted field can take, so the table covers every lookup. For a green
    // mask of 0x07E0 the shift is 5 and top is 63, and a value of 32 becomes 32 * 255 / 63 = 129.
    const unsigned top = mask >> field.shift;
    field.levels.resize(top + 1);
    for (unsigned v = 0; v <= top; ++v) {
        field.levels[v] = static_cast<BYTE>(v * 255 / top);
    }
    return field;
}

void TPixelRows::Palette1(const TPixelRows& rows, const BYTE* src, TColor32* dst) {
    for (unsigned x = 0; x < rows.FWidth; ++x) {
        // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
        dst[x] = rows.FPalette[(src[x >> 3] >> (7 - (x & 7))) & 1];
    }
}

void TPixelRows::Palette4(const TPixelRows& rows, const BYTE* src, TColor32* dst) {
    for (unsigned x = 0; x < rows.FWidth; ++x) {
        const BYTE pair = src[x >> 1];
        // A byte of 0x3A holds index 3 for the even x and 10 for the odd one after it.
        dst[x] = rows.FPalette[(x & 1) ? pair & 0x0F : pair >> 4];
    }
}

void TPixelRows::Palette8(const TPixelRows& rows, const BYTE* src, TColor32* dst) {
    for (unsigned x = 0; x < rows.FWidth; ++x) {
        dst[x] = rows.FPalette[src[x]];
    }
}

void TPixelRows::Masked16(const TPixelRows& rows, const BYTE* src, TColor32* dst) {
    const auto& [red, green, blue] = rows.FFields;
    for (unsigned x = 0; x < rows.FWidth; ++x) {
        // Joined low byte first, so 0xE0 followed by 0x07 reads 0x07E0.
        const unsigned v = src[2 * x] | unsigned{src[2 * x + 1]} << 8;
        dst[x] = Pixel(blue.levels[(v & blue.mask) >> blue.shift],
                       green.levels[(v & green.mask) >> green.shift],
                       red.levels[(v & red.mask) >> red.shift], 0xFF);
    }
}

// Fits the loops that need no tables to the converters' signature.
void TPixelRows::RowLoop(const TPixelRows& rows, const BYTE* src, TColor32* dst) {
    rows.FRowLoop(src, dst, rows.FWidth);
}
