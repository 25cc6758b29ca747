/*
 * Draws small in-memory bitmaps onto a QImage through StretchDIBits and compares the surface pixel
 * by pixel with colours found another way: FreeImage's own reading of the image, or values written
 * out by hand. The usual path is makeImage for the bits, copyInfo for a header that a test may
 * edit, canvas for a surface of one known colour, then a draw through a TDeviceContext around a
 * QPainter. The painter is ended before the surface is read. Parameterised suites cover pixel
 * layouts, refused input, bit masks and device pixel ratios, while single tests cover painter
 * state, clipping, short palettes, stretch modes and background fills.
 */
#include "DeviceContext.h"

#include <FreeImage.h>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Values for the header's biCompression field. With the first, a 16-bit image has a fixed layout
// of five bits per colour; with the second, three masks behind the header say where the colours
// lie.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
// The colour a surface has before a draw. It is neither black nor white, so a stray pixel in the
// background colour or in the black of a missing palette entry shows up against it. qRgb sets
// alpha to 255, as QImage::pixel does for Format_RGB32, so the two compare directly.
const QRgb kUntouched = qRgb(0x12, 0x34, 0x56);

// Lets unique_ptr own a FreeImage bitmap. Pointers got from FreeImage_GetBits, FreeImage_GetInfo
// or FreeImage_GetPalette point into that bitmap and end with it, so the Image has to outlive the
// draw.
struct Unload {
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using Image = std::unique_ptr<FIBITMAP, Unload>;

// Random pixels (padding and the fourth byte of 32-bit pixels included) and a random
// palette, so that every source pixel can be told apart from its neighbours.
Image makeImage(int bpp, int width, int height, unsigned red = 0, unsigned green = 0,
                unsigned blue = 0) {
    // The masks matter for 16-bit images; callers leave them at 0 for the other depths.
    Image image(FreeImage_Allocate(width, height, bpp, red, green, blue));
    // The seed comes from the shape alone, so a failing case fails with the same pixels on the
    // next run. An 8-bit image of 17 by 11 gets 8000 + 170 + 11 = 8181.
    std::mt19937 random(static_cast<unsigned>(bpp * 1000 + width * 10 + height));
    BYTE* bits = FreeImage_GetBits(image.get());
    // The pitch is the row length with its padding to four bytes: 11 pixels of 24 bits take 33
    // bytes and have a pitch of 36, so 7 rows make 252 bytes. Widening the pitch first does the
    // product in size_t.
    const std::size_t size = std::size_t{FreeImage_GetPitch(image.get())} * height;
    for (std::size_t i = 0; i < size; ++i) {
        bits[i] = static_cast<BYTE>(random());
    }
    // FreeImage returns null here for images above 8 bits, which have no palette.
    if (RGBQUAD* palette = FreeImage_GetPalette(image.get())) {
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(image.get()); ++i) {
            // Braces evaluate their items from left to right, so the three draws land in the same
            // fields with any compiler. Function arguments would not promise that.
            palette[i] = RGBQUAD{static_cast<BYTE>(random()), static_cast<BYTE>(random()),
                                 static_cast<BYTE>(random()), 0};
        }
    }
    return image;
}

// FreeImage's header with its colour table or masks, free to be edited.
// Room for three masks is always left, zeroed where FreeImage keeps none.
std::vector<std::uint8_t> copyInfo(FIBITMAP* image) {
    const auto* info = reinterpret_cast<const std::uint8_t*>(FreeImage_GetInfo(image));
    // FreeImage keeps the masks of a 16-bit image right behind the header, where a palette would
    // stand, but does not count them as colours. So 16 bits copy 40 + 12 = 52 bytes, and an 8-bit
    // image with 256 colours copies 40 + 1024 = 1064.
    const std::size_t masks = FreeImage_GetBPP(image) == 16 ? 3 * sizeof(std::uint32_t) : 0;
    std::vector<std::uint8_t> copy(info, info + sizeof(BITMAPINFOHEADER) +
                                             FreeImage_GetColorsUsed(image) * sizeof(RGBQUAD) +
                                             masks);
    // A 24-bit or 32-bit image copies the 40 header bytes alone. Growing that to 52 lets setMasks
    // write its 12 bytes without running past the buffer.
    copy.resize(std::max(copy.size(), sizeof(BITMAPINFOHEADER) + 3 * sizeof(std::uint32_t)));
    return copy;
}

// The reference points into the vector, so an edit through it changes what the draw reads. It
// dangles once the vector is resized.
BITMAPINFOHEADER& header(std::vector<std::uint8_t>& info) {
    return *reinterpret_cast<BITMAPINFOHEADER*>(info.data());
}

// Overwrites the 12 bytes behind the header and leaves biCompression alone, so a caller with a
// 24-bit or 32-bit image must set that too. In a palette image these bytes are the first three
// colours.
void setMasks(std::vector<std::uint8_t>& info, std::uint32_t red, std::uint32_t green,
              std::uint32_t blue) {
    const std::uint32_t masks[] = {red, green, blue};
    std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), masks, sizeof(masks));
}

// The source pixel a destination pixel shows: the one under its centre.
int nearest(int d, int source, int dest) {
    // Enlarging 13 pixels to 31, d = 0 gives 0.5 * 13 / 31 = 0.21, pixel 0, and d = 30 gives
    // 12.79, pixel 12. Since d + 0.5 stays below dest, the result stays below source. A centre
    // right on a border takes the later pixel: two pixels shrunk to one give 0.5 * 2 = 1.
    return static_cast<int>(std::floor((d + 0.5) * source / dest));
}

// A new QImage holds undefined pixels, so the fill is what makes an undrawn pixel recognisable and
// lets two canvases of one size compare equal.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kUntouched);
    return image;
}

// The colour FreeImage itself gives the pixel at x of memory row y.
QRgb colourAt(FIBITMAP* rgba, int x, int y) {
    // Zeroed first, so that a position FreeImage rejects reads as black and not as leftover
    // memory. FreeImage counts y from the first row in memory, which is the bottom of a bottom-up
    // image.
    RGBQUAD c{};
    FreeImage_GetPixelColor(rgba, static_cast<unsigned>(x), static_cast<unsigned>(y), &c);
    return qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

// How the copied header is changed before the draw. The pixel bytes stay the same, so each choice
// tests how the header alone alters their reading.
enum class Header { AsMade, TopDown, PlainRgb, ZeroMasks, Fields32 };

// One drawing to check: how to make the image, where to put it and what to change in its header.
// The masks are in the order red, green, blue.
struct LayoutCase {
    std::string name;
    int bpp;
    std::array<unsigned, 3> masks;
    QSize size;
    QRect dest;
    Header edit = Header::AsMade;
    // Part of the image in memory rows; empty for all of it.
    QRect source = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure, in place of
// the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class StretchLayout : public ::testing::TestWithParam<LayoutCase> {};

// Works out the colour for the whole surface, margins included, so a rectangle drawn a pixel too
// large fails as surely as a wrong source pixel.
TEST_P(StretchLayout, EachDestinationPixelShowsTheSourcePixelUnderItsCentre) {
    const LayoutCase& c = GetParam();
    Image image =
        makeImage(c.bpp, c.size.width(), c.size.height(), c.masks[0], c.masks[1], c.masks[2]);
    // FreeImage reads the image by its own header, which the edits below never touch because they
    // go to the copy. The expected colours therefore stay independent of what StretchDIBits makes
    // of the edited header.
    Image expected(FreeImage_ConvertTo32Bits(image.get()));
    std::vector<std::uint8_t> info = copyInfo(image.get());
    switch (c.edit) {
    case Header::AsMade:
        break;
    case Header::TopDown:
        // A negative height says that the first row in memory is the top one. The bytes are not
        // turned over, so the picture appears upside down compared with the unedited header, and
        // the expected row below has to follow.
        header(info).biHeight = -header(info).biHeight;
        break;
    case Header::PlainRgb:
        // The masks stay behind the header but no longer apply. The case using this is made with
        // 5-5-5 masks, the layout that plain 16-bit pixels have, so FreeImage's colours remain the
        // right ones.
        header(info).biCompression = kBiRgb;
        break;
    case Header::ZeroMasks:
        // The compression keeps its value and just the masks are cleared. This image too is made
        // as 5-5-5, so the expected colours hold if three zero masks are read as that layout.
        setMasks(info, 0, 0, 0);
        break;
    case Header::Fields32:
        header(info).biCompression = kBiBitfields;
        // These masks name the byte order that plain 32-bit pixels already have: blue lowest, then
        // green, then red. The colours must come out as without masks.
        setMasks(info, 0xFF0000, 0x00FF00, 0x0000FF);
        break;
    }
    const QRect source = c.source.isEmpty() ? QRect(QPoint(0, 0), c.size) : c.source;
    const bool topDown = c.edit == Header::TopDown;

    // QRect's right and bottom are the last pixels inside, so this leaves three columns and two
    // rows beyond the destination. For {2, 1, 31, 17}, right is 32 and the surface is 36 wide,
    // with columns 33 to 35 as margin.
    QImage surface = canvas(c.dest.right() + 4, c.dest.bottom() + 3);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    // Success is told by the number of source rows, not of rows drawn.
    EXPECT_EQ(
        StretchDIBits(&dc, c.dest.x(), c.dest.y(), c.dest.width(), c.dest.height(), source.x(),
                      source.y(), source.width(), source.height(), FreeImage_GetBits(image.get()),
                      reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY),
        source.height());
    // The painter has to let go of the surface before its pixels are read.
    painter.end();

    int wrong = 0;
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            QRgb want = kUntouched;
            if (c.dest.contains(x, y)) {
                // Rows count in memory order; bottom-up rows show their last row on top.
                const int s = nearest(y - c.dest.y(), source.height(), c.dest.height());
                // For source rows 1 to 3 drawn 8 high, the top line has s = 0 and the bottom line
                // s = 2 (7.5 * 3 / 8 = 2.8). Bottom-up that is row 3 at the top and row 1 at the
                // bottom; top-down it is the reverse.
                const int row = topDown ? source.y() + s : source.bottom() - s;
                want = colourAt(
                    expected.get(),
                    source.x() + nearest(x - c.dest.x(), source.width(), c.dest.width()), row);
            }
            const QRgb got = surface.pixel(x, y);
            // The first five wrong pixels are printed and the rest just counted, so a layout read
            // wrongly does not flood the log with hundreds of lines.
            if (got != want && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << std::hex << got
                              << ", want " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

constexpr std::array<unsigned, 3> kNoMasks{};
// Masks in the order red, green, blue. Both put blue in the lowest five bits; the second gives
// green a sixth bit, which moves red up by one.
constexpr std::array<unsigned, 3> k555{0x7C00, 0x03E0, 0x001F};
constexpr std::array<unsigned, 3> k565{0xF800, 0x07E0, 0x001F};

// Odd widths are chosen so that rows end inside a byte or need padding: 13 pixels of 1 bit fill 13
// of a row's 32 bits, and 9 pixels of 4 bits end halfway through a byte. Sizes grow, shrink, or do
// both at once, as in 17 by 11 drawn at 5 by 29, where a mix-up of the two axes would show.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StretchLayout,
    ::testing::Values(
        LayoutCase{"Palette1Up", 1, kNoMasks, {13, 7}, {2, 1, 31, 17}},
        LayoutCase{"Palette1Down", 1, kNoMasks, {37, 23}, {0, 0, 11, 5}},
        LayoutCase{"Palette4", 4, kNoMasks, {9, 5}, {1, 3, 20, 13}},
        LayoutCase{"Palette4TopDown", 4, kNoMasks, {9, 5}, {1, 3, 20, 13}, Header::TopDown},
        LayoutCase{"Palette8", 8, kNoMasks, {17, 11}, {4, 0, 5, 29}},
        LayoutCase{"Palette8SameSize", 8, kNoMasks, {7, 5}, {0, 0, 7, 5}},
        LayoutCase{"Bits16Fields555", 16, k555, {10, 6}, {2, 2, 23, 9}},
        LayoutCase{"Bits16Fields565", 16, k565, {10, 6}, {0, 1, 7, 15}},
        LayoutCase{"Bits16PlainMeans555", 16, k555, {10, 6}, {3, 0, 19, 11}, Header::PlainRgb},
        LayoutCase{"Bits16ZeroMasksMean555", 16, k555, {10, 6}, {3, 0, 19, 11}, Header::ZeroMasks},
        LayoutCase{"Bits24", 24, kNoMasks, {11, 7}, {1, 1, 19, 3}},
        LayoutCase{"Bits24TopDown", 24, kNoMasks, {11, 7}, {1, 1, 19, 23}, Header::TopDown},
        LayoutCase{"Bits32FourthByteIgnored", 32, kNoMasks, {6, 9}, {2, 3, 13, 14}},
        LayoutCase{"Bits32Fields", 32, kNoMasks, {6, 9}, {2, 3, 13, 14}, Header::Fields32},
        LayoutCase{"SourceRectangleUp",
                   24,
                   kNoMasks,
                   {11, 7},
                   {1, 1, 12, 8},
                   Header::AsMade,
                   {2, 1, 5, 3}},
        LayoutCase{"SourceRectangleTopDown",
                   8,
                   kNoMasks,
                   {11, 7},
                   {1, 1, 12, 8},
                   Header::TopDown,
                   {2, 1, 5, 3}}),
    [](const auto& info) { return info.param.name; });

// A call that would succeed until edit spoils it. The function gets the header bytes, the eight
// numbers, the usage and the raster operation by reference and changes what its case is about.
struct Refusal {
    std::string name;
    std::function<void(std::vector<std::uint8_t>& info, int (&args)[8], unsigned& usage,
                       unsigned& rop)>
        edit;
    int bpp = 8;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class StretchRefusal : public ::testing::TestWithParam<Refusal> {};

// args: xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight
TEST_P(StretchRefusal, ReturnsZeroAndDrawsNothing) {
    const Refusal& c = GetParam();
    Image image = makeImage(c.bpp, 8, 6);
    std::vector<std::uint8_t> info = copyInfo(image.get());
    // The starting point is valid: the whole 8 by 6 image drawn 10 by 9 at (1, 1), well inside the
    // 14 by 12 surface. A refusal is then due to the edit and not to the setup.
    int args[8] = {1, 1, 10, 9, 0, 0, 8, 6};
    unsigned usage = DIB_RGB_COLORS;
    unsigned rop = SRCCOPY;
    c.edit(info, args, usage, rop);

    QImage surface = canvas(14, 12);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    EXPECT_EQ(StretchDIBits(&dc, args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                            args[7], FreeImage_GetBits(image.get()),
                            reinterpret_cast<const BITMAPINFO*>(info.data()), usage, rop),
              0);
    painter.end();
    // Comparing with a fresh canvas catches a call that draws something before it returns 0.
    EXPECT_EQ(surface, canvas(14, 12));
}

using Info = std::vector<std::uint8_t>;
using Args = int[8];

// A new case should break one rule and leave the others kept, or a different check may refuse it
// and the case would prove nothing. The lambdas name the parameters they do not need by type
// alone.
INSTANTIATE_TEST_SUITE_P(BadInput, StretchRefusal,
                         ::testing::Values(Refusal{"BitCount2",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biBitCount = 2;
                                                   }},
                                           Refusal{"BitCount0",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biBitCount = 0;
                                                   }},
                                           Refusal{"ZeroWidth",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biWidth = 0;
                                                   }},
                                           Refusal{"NegativeWidth",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // The size matches the real width, so the sign is
                                                       // the one thing wrong. Unlike a negative height, a
                                                       // negative width has no meaning.
                                                       header(i).biWidth = -8;
                                                   }},
                                           Refusal{"ZeroHeight",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biHeight = 0;
                                                   }},
                                           Refusal{"TwoPlanes",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biPlanes = 2;
                                                   }},
                                           Refusal{"CoreHeaderSize",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // 12 bytes is the size of the older core header,
                                                       // whose fields are laid out differently from those
                                                       // read here.
                                                       header(i).biSize = 12;
                                                   }},
                                           Refusal{"RunLengthCompressed",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biCompression = 1;
                                                   }},
                                           Refusal{"BitFieldsOn24Bits",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       header(i).biCompression = kBiBitfields;
                                                       // The masks are well formed and fit the pixel, so
                                                       // what is left to refuse is masks on a 24-bit image.
                                                       setMasks(i, 0xFF0000, 0xFF00, 0xFF);
                                                   },
                                                   24},
                                           Refusal{"Bits16MaskWithAGap",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // 0x0015 is binary 10101: the bits of the field are
                                                       // not next to each other, so it cannot be shifted
                                                       // down into one number.
                                                       setMasks(i, 0x7C00, 0x03E0, 0x0015);
                                                   },
                                                   16},
                                           Refusal{"Bits16MaskPastThePixel",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // 0x1F0000 covers bits 16 to 20, while a 16-bit
                                                       // pixel ends at bit 15.
                                                       setMasks(i, 0x1F0000, 0x03E0, 0x001F);
                                                   },
                                                   16},
                                           Refusal{"Bits32MaskWithAGap",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // Masks count for a 32-bit image just when the
                                                       // compression says so. Without this line the mask
                                                       // below would go unread and the draw could succeed.
                                                       header(i).biCompression = kBiBitfields;
                                                       setMasks(i, 0xFF0000, 0xFF00, 0x0F0F);
                                                   },
                                                   32},
                                           Refusal{"MoreColoursThanIndices",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // An 8-bit index reaches 0 to 255, so at most 256
                                                       // colours can be used.
                                                       header(i).biClrUsed = 257;
                                                   }},
                                           Refusal{"ImageSizeShorterThanRows",
                                                   [](Info& i, Args&, unsigned&, unsigned&) {
                                                       // Rows of 8 one-byte pixels need no padding, so six
                                                       // rows take 48 bytes. 40 is one row short.
                                                       header(i).biSizeImage = 8 * 5;
                                                   }},
                                           Refusal{"SourcePastRightEdge",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       // Columns 1 to 8 are asked for, but the last one is
                                                       // 7.
                                                       a[4] = 1;
                                                   }},
                                           Refusal{"SourcePastTopEdge",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       // Seven rows from an image of six.
                                                       a[7] = 7;
                                                   }},
                                           Refusal{"NegativeSourceOrigin",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       a[5] = -1;
                                                   }},
                                           Refusal{"EmptySource",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       a[6] = 0;
                                                   }},
                                           Refusal{"EmptyDestination",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       a[3] = 0;
                                                   }},
                                           Refusal{"NegativeDestination",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       a[2] = -10;
                                                   }},
                                           Refusal{"DestinationPastIntRange",
                                                   [](Info&, Args& a, unsigned&, unsigned&) {
                                                       // Both numbers fit an int, but the right edge is
                                                       // 2147484000, past the limit of 2147483647. Adding
                                                       // them as int would overflow before any comparison.
                                                       a[0] = 2147483000;
                                                       a[2] = 1000;
                                                   }},
                                           Refusal{"PaletteIndicesUsage",
                                                   [](Info&, Args&, unsigned& usage, unsigned&) {
                                                       usage = 1;
                                                   }},
                                           Refusal{"OtherRasterOperation",
                                                   [](Info&, Args&, unsigned&, unsigned& rop) {
                                                       rop = 0x00EE0086;
                                                   }}),
                         [](const auto& info) { return info.param.name; });

// A row of raw pixel values with masks that FreeImage need not support. The expected colours are
// written by hand, because no second reader works them out here.
struct FieldsCase {
    std::string name;
    int bpp;
    std::array<std::uint32_t, 3> masks;
    // One row, left to right, and the colours it must show.
    std::vector<std::uint32_t> pixels;
    std::vector<QRgb> shown;
};

void PrintTo(const FieldsCase& c, std::ostream* os) {
    *os << c.name;
}

class StretchBitFields : public ::testing::TestWithParam<FieldsCase> {};

// Builds header, masks and a single row by hand and draws it at its own size, so surface pixel x
// shows entry x of the case. With one row, bottom-up and top-down are the same.
TEST_P(StretchBitFields, EachFieldOfNBitsIsScaledTo255) {
    const FieldsCase& c = GetParam();
    const int width = static_cast<int>(c.pixels.size());
    std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 3 * sizeof(std::uint32_t));
    // The fields after the compression stay 0, so the header gives no image size and lists no
    // colours.
    header(info) = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER),
                                    width,
                                    1,
                                    1,
                                    static_cast<WORD>(c.bpp),
                                    kBiBitfields,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
    setMasks(info, c.masks[0], c.masks[1], c.masks[2]);
    const std::size_t bytes = static_cast<std::size_t>(c.bpp) / 8;
    // Rounds the row up to a multiple of four bytes, as the format asks: five 16-bit pixels take
    // 10 bytes and (10 + 3) / 4 * 4 gives 12.
    std::vector<std::uint8_t> row((width * bytes + 3) / 4 * 4);
    for (int x = 0; x < width; ++x) {
        // Little-endian, as in a file.
        for (std::size_t b = 0; b < bytes; ++b) {
            // Takes the lowest byte first: 0x0F00 is stored as 00, then 0F.
            row[x * bytes + b] = static_cast<std::uint8_t>(c.pixels[x] >> (8 * b));
        }
    }

    QImage surface = canvas(width, 1);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    EXPECT_EQ(StretchDIBits(&dc, 0, 0, width, 1, 0, 0, width, 1, row.data(),
                            reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                            SRCCOPY),
              1);
    painter.end();
    for (int x = 0; x < width; ++x) {
        EXPECT_EQ(surface.pixel(x, 0), c.shown[x])
            << "pixel " << x << ": " << std::hex << c.pixels[x] << " shows " << surface.pixel(x, 0);
    }
}

// A field of N bits is scaled by 255 / (2^N - 1) and rounded down: 8 of 15 gives exactly 136,
// while 127.6 gives 127. In the 2-3-1 case, 0x1A is binary 01 101 0, so red is 1, green 5 and blue
// 0. Bits outside the masks must not count: 0xFFC0 in that case and 0xC0000000 in the 10-10-10
// case both show black.
INSTANTIATE_TEST_SUITE_P(
    Masks, StretchBitFields,
    ::testing::Values(FieldsCase{"Bits16Fields444",
                                 16,
                                 {0x0F00, 0x00F0, 0x000F},
                                 {0x0F00, 0x00F0, 0x000F, 0x0888, 0x0123},
                                 {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                  qRgb(136, 136, 136), qRgb(17, 34, 51)}},
                      // 1 * 255 / 3 = 85 and 5 * 255 / 7 = 182.1.
                      FieldsCase{
                          "Bits16Fields231",
                          16,
                          {0x30, 0x0E, 0x01},
                          {0x3F, 0x1A, 0x01, 0xFFC0},
                          {qRgb(255, 255, 255), qRgb(85, 182, 0), qRgb(0, 0, 255), qRgb(0, 0, 0)}},
                      // A zero mask is a colour that reads 0.
                      FieldsCase{"Bits16Fields880",
                                 16,
                                 {0xFF00, 0x00FF, 0},
                                 {0x12AB, 0xFFFF},
                                 {qRgb(0x12, 0xAB, 0), qRgb(255, 255, 0)}},
                      // 0x8000 * 255 / 0xFFFF = 127.5, 0x0101 * 255 / 0xFFFF = 1.
                      FieldsCase{"Bits16OneWideField",
                                 16,
                                 {0, 0xFFFF, 0},
                                 {0xFFFF, 0x8000, 0x0101, 0x0100},
                                 {qRgb(0, 255, 0), qRgb(0, 127, 0), qRgb(0, 1, 0), qRgb(0, 0, 0)}},
                      FieldsCase{"Bits32RedInTheLowByte",
                                 32,
                                 {0x0000FF, 0x00FF00, 0xFF0000},
                                 {0x00332211, 0xFF0000FF},
                                 {qRgb(0x11, 0x22, 0x33), qRgb(255, 0, 0)}},
                      // 512 * 255 / 1023 = 127.6.
                      FieldsCase{"Bits32Fields101010",
                                 32,
                                 {0x3FF00000, 0x000FFC00, 0x000003FF},
                                 {(1023u << 20) | (512u << 10) | 1u, 0xC0000000},
                                 {qRgb(255, 127, 0), qRgb(0, 0, 0)}},
                      // 0x80000000 * 255 / 0xFFFFFFFF = 127.5: no 32-bit product holds that.
                      FieldsCase{"Bits32OneWholeField",
                                 32,
                                 {0, 0, 0xFFFFFFFF},
                                 {0xFFFFFFFF, 0x80000000, 0x01010101},
                                 {qRgb(0, 0, 255), qRgb(0, 0, 127), qRgb(0, 0, 1)}}),
    [](const auto& info) { return info.param.name; });

// The pointer looks into the vector, and setMasks writes in place, so the second call sees the
// changed mask without a new pointer. 0x000D is binary 1101, a field with a gap. The local name
// hides the helper function header in this test.
TEST(StretchDIBits, LayoutsItCanReadAreKnownFromTheHeader) {
    Image image = makeImage(16, 4, 4, 0x0F00, 0x00F0, 0x000F);
    std::vector<std::uint8_t> info = copyInfo(image.get());
    const auto* header = reinterpret_cast<const BITMAPINFO*>(info.data());
    EXPECT_TRUE(IsStretchableDIB(header));
    setMasks(info, 0x0F00, 0x00F0, 0x000D);
    EXPECT_FALSE(IsStretchableDIB(header));
    EXPECT_FALSE(IsStretchableDIB(nullptr));
}

// Takes a call with valid numbers and leaves out one thing at a time: the surface, the bits, then
// the header. The pixels are compared after the painter has ended.
TEST(StretchDIBits, RefusesMissingSurfaceBitsOrHeader) {
    Image image = makeImage(24, 4, 4);
    const BITMAPINFO* info = FreeImage_GetInfo(image.get());
    const BYTE* bits = FreeImage_GetBits(image.get());
    QImage surface = canvas(6, 6);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 4, 4, 0, 0, 4, 4, bits, info, DIB_RGB_COLORS, SRCCOPY),
              0);
    EXPECT_EQ(StretchDIBits(&dc, 0, 0, 4, 4, 0, 0, 4, 4, nullptr, info, DIB_RGB_COLORS, SRCCOPY),
              0);
    EXPECT_EQ(StretchDIBits(&dc, 0, 0, 4, 4, 0, 0, 4, 4, bits, nullptr, DIB_RGB_COLORS, SRCCOPY),
              0);
    painter.end();
    EXPECT_EQ(surface, canvas(6, 6));

    // A painter that paints nowhere.
    QPainter idle;
    // This painter was never begun on a device, so the context exists but has nothing to draw on.
    TDeviceContext idleDc(idle, Qt::black);
    EXPECT_EQ(StretchDIBits(&idleDc, 0, 0, 4, 4, 0, 0, 4, 4, bits, info, DIB_RGB_COLORS, SRCCOPY),
              0);
}

TEST(StretchDIBits, IndicesPastTheListedColoursDrawBlack) {
    Image image(FreeImage_Allocate(8, 1, 8));
    BYTE* bits = FreeImage_GetBits(image.get());
    for (int x = 0; x < 8; ++x) {
        // The indices are 0, 2, 4 and so on up to 14. With four colours listed, just the first two
        // pixels have an entry.
        bits[x] = static_cast<BYTE>(x * 2);
    }
    // Exactly as long as the header says, so that reading past it is caught.
    std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 4 * sizeof(RGBQUAD));
    std::memcpy(info.data(), FreeImage_GetInfoHeader(image.get()), sizeof(BITMAPINFOHEADER));
    // The copied header comes from an image with a full palette; this cuts the count to the four
    // entries that follow it in the buffer.
    header(info).biClrUsed = 4;
    auto* palette = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < 4; ++i) {
        // RGBQUAD begins with blue, so entry 0 is red 100, green 200, blue 10. Blue alone varies,
        // which tells the entries apart.
        palette[i] = RGBQUAD{static_cast<BYTE>(10 + i), 200, 100, 0};
    }

    QImage surface = canvas(8, 1);
    QPainter painter(&surface);
    // The background is white, so the black expected from pixel 2 on cannot come from it.
    TDeviceContext dc(painter, Qt::white);
    EXPECT_EQ(StretchDIBits(&dc, 0, 0, 8, 1, 0, 0, 8, 1, bits,
                            reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                            SRCCOPY),
              1);
    painter.end();
    EXPECT_EQ(surface.pixel(0, 0), qRgb(100, 200, 10));
    EXPECT_EQ(surface.pixel(1, 0), qRgb(100, 200, 12));
    for (int x = 2; x < 8; ++x) {
        EXPECT_EQ(surface.pixel(x, 0), qRgb(0, 0, 0)) << x;
    }
}

// Destination pixel (x, y) of a draw of image at rect, or kUntouched outside it.
QRgb expectedAt(FIBITMAP* rgba, const QRect& rect, int x, int y) {
    if (!rect.contains(x, y)) {
        return kUntouched;
    }
    const int w = static_cast<int>(FreeImage_GetWidth(rgba));
    const int h = static_cast<int>(FreeImage_GetHeight(rgba));
    // For a whole bottom-up image, whose top line is the last row in memory: with 4 rows drawn 12
    // high, the top line gives 4 - 1 - 0 = row 3. A top-down image or a part of one needs its own
    // calculation.
    return colourAt(rgba, nearest(x - rect.x(), w, rect.width()),
                    h - 1 - nearest(y - rect.y(), h, rect.height()));
}

TEST(StretchDIBits, FollowsThePaintersTransformAndClip) {
    Image image = makeImage(24, 6, 4);
    Image expected(FreeImage_ConvertTo32Bits(image.get()));
    QImage surface = canvas(40, 30);
    QPainter painter(&surface);
    painter.translate(5, 4);
    // Set after the translation, so the clip moves with it and covers surface columns 5 to 14 and
    // rows 4 to 11. The image would reach from (6, 5) to (25, 16), so the clip cuts it on the
    // right and at the bottom.
    painter.setClipRect(0, 0, 10, 8);
    TDeviceContext dc(painter, Qt::black);
    const QRect rect(1, 1, 20, 12);
    StretchDIBits(&dc, rect.x(), rect.y(), rect.width(), rect.height(), 0, 0, 6, 4,
                  FreeImage_GetBits(image.get()), FreeImage_GetInfo(image.get()), DIB_RGB_COLORS,
                  SRCCOPY);
    painter.end();

    const QRect clip(0, 0, 10, 8);
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            // Goes from surface pixels back to the painter's coordinates, in which both the clip
            // and the rectangle are given. The clip's first column and row lie outside the
            // rectangle and must stay untouched.
            const int lx = x - 5;
            const int ly = y - 4;
            const QRgb want =
                clip.contains(lx, ly) ? expectedAt(expected.get(), rect, lx, ly) : kUntouched;
            ASSERT_EQ(surface.pixel(x, y), want) << x << ", " << y;
        }
    }
}

TEST(StretchDIBits, CopiesExactlyWhateverThePainterWasSetToAndLeavesItSo) {
    Image image = makeImage(8, 5, 5);
    Image expected(FreeImage_ConvertTo32Bits(image.get()));
    QImage surface = canvas(12, 12);
    QPainter painter(&surface);
    // Each of these three settings would change the colours if it took part in the draw: half
    // opacity mixes in the surface, smoothing mixes neighbours and multiplying darkens. The pixels
    // must come out exact, and the settings must read the same afterwards.
    painter.setOpacity(0.5);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    TDeviceContext dc(painter, Qt::black);
    const QRect rect(0, 0, 11, 12);
    StretchDIBits(&dc, 0, 0, 11, 12, 0, 0, 5, 5, FreeImage_GetBits(image.get()),
                  FreeImage_GetInfo(image.get()), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(painter.opacity(), 0.5);
    EXPECT_TRUE(painter.testRenderHint(QPainter::SmoothPixmapTransform));
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Multiply);
    painter.end();
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            ASSERT_EQ(surface.pixel(x, y), expectedAt(expected.get(), rect, x, y))
                << x << ", " << y;
        }
    }
}

TEST(StretchDIBits, AHugeRectangleCostsOnlyWhatTheSurfaceShows) {
    Image image = makeImage(32, 9, 7);
    Image expected(FreeImage_ConvertTo32Bits(image.get()));
    QImage surface = canvas(50, 40);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    // Billions of destination pixels: sampling all of them would run out of memory.
    const QRect rect(-100000, -50000, 400000, 300000);
    EXPECT_EQ(StretchDIBits(&dc, rect.x(), rect.y(), rect.width(), rect.height(), 0, 0, 9, 7,
                            FreeImage_GetBits(image.get()), FreeImage_GetInfo(image.get()),
                            DIB_RGB_COLORS, SRCCOPY),
              7);
    painter.end();
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            ASSERT_EQ(surface.pixel(x, y), expectedAt(expected.get(), rect, x, y))
                << x << ", " << y;
        }
    }
}

class StretchRatio : public ::testing::TestWithParam<qreal> {};

// The destination and the painter's transform stay in logical pixels; the pixels sampled
// are the surface's own.
TEST_P(StretchRatio, EachDevicePixelShowsTheSourcePixelUnderItsCentre) {
    const qreal ratio = GetParam();
    Image image = makeImage(24, 13, 9);
    Image expected(FreeImage_ConvertTo32Bits(image.get()));
    QImage surface = canvas(80, 60);
    // Has to precede the painter, which takes the scale from the image when it begins.
    surface.setDevicePixelRatio(ratio);
    QPainter painter(&surface);
    painter.translate(1, 2);
    TDeviceContext dc(painter, Qt::black);
    // Small enough for the largest ratio: with the translation it ends at (20, 14), which at 3.0
    // is (60, 42) on a surface of 80 by 60.
    const QRect logical(2, 1, 17, 11);
    EXPECT_EQ(StretchDIBits(&dc, logical.x(), logical.y(), logical.width(), logical.height(), 0, 0,
                            13, 9, FreeImage_GetBits(image.get()), FreeImage_GetInfo(image.get()),
                            DIB_RGB_COLORS, SRCCOPY),
              9);
    painter.end();

    // The device pixels whose centres the rectangle covers, ties counting in on the right
    // and bottom, as Qt places widgets.
    const auto edge = [ratio](int position) {
        return static_cast<int>(std::floor(position * ratio + 0.5));
    };
    // The 1 and 2 are the painter's translation. At a ratio of 1.5 the left edge is 3 * 1.5 = 4.5,
    // rounded to 5, and the right edge is 20 * 1.5 = 30, so columns 5 to 29 are drawn. The corners
    // of a QRect are both inside it, hence the - 1.
    const QRect device(QPoint(edge(1 + logical.left()), edge(2 + logical.top())),
                       QPoint(edge(1 + logical.left() + logical.width()) - 1,
                              edge(2 + logical.top() + logical.height()) - 1));
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            ASSERT_EQ(surface.pixel(x, y), expectedAt(expected.get(), device, x, y))
                << x << ", " << y << " at a ratio of " << ratio;
        }
    }
}

// At 1.25 and 1.5 edges can fall between device pixels, which tests the rounding; 2.0 and 3.0 keep
// them whole.
INSTANTIATE_TEST_SUITE_P(Ratios, StretchRatio, ::testing::Values(1.25, 1.5, 2.0, 3.0));

TEST(StretchBltMode, ReturnsThePreviousModeAndZeroWithoutASurface) {
    QImage surface = canvas(2, 2);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    const int initial = dc.StretchMode();
    EXPECT_EQ(SetStretchBltMode(&dc, COLORONCOLOR), initial);
    // The value returned here shows that the call before it stored its mode. The starting mode is
    // read from the context, so the test does not depend on which one that is.
    EXPECT_EQ(SetStretchBltMode(&dc, 4), COLORONCOLOR);
    EXPECT_EQ(dc.StretchMode(), 4);
    EXPECT_EQ(SetStretchBltMode(nullptr, COLORONCOLOR), 0);
}

// The right and bottom of a TRect are outside it: {2, 1, 7, 5} fills columns 2 to 6 and rows 1 to
// 4. The next two rectangles must draw nothing; if the inverted one were put in order first, it
// would colour pixels that the loop expects untouched. The call without a surface just has to
// return.
TEST(FillBackground, FillsTheRectangleWithTheSurfacesBackground) {
    QImage surface = canvas(10, 8);
    QPainter painter(&surface);
    TDeviceContext dc(painter, QColor(200, 10, 30));
    FillBackground(&dc, TRect{2, 1, 7, 5});
    FillBackground(&dc, TRect{8, 6, 8, 7}); // empty
    FillBackground(&dc, TRect{9, 7, 3, 2}); // turned inside out
    FillBackground(nullptr, TRect{0, 0, 10, 8});
    painter.end();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
            ASSERT_EQ(surface.pixel(x, y), inside ? qRgb(200, 10, 30) : kUntouched)
                << x << ", " << y;
        }
    }
}

} // namespace
