// The TIFF reader of the decoder's own, through libtiff, in this process: each layout libtiff
// writes comes out as FreeImage's loader would give it were it right, pixel for pixel.
#include "TiffReader.h"
#include "FileBytes.h"
#include "ImageTesting.h"
#include "OpenFile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each case of a table is written to a temporary file by libtiff, read back by ReadWithLibtiff,
// and compared pixel by pixel with values worked out apart from any reader. Stored is the shared
// source of truth: Block packs its samples into the strips or tiles that Write hands to libtiff,
// while Wanted turns the same samples into the channels expected, and Channels takes the actual
// ones out of the FreeImage bitmap. Where a case says so, FreeImage's own loader must give the
// same bytes too. The later tests pick cases from that table by label to check the choice of
// reader, the profile and the resolution.
constexpr uint32_t Width = 5, Height = 3;
constexpr uint32_t RowsPerStrip = 2, TileSide = 16;

// One layout to write and the image it must give: the fields down to predictor steer Write, while
// type, bpp and colourType are what the test expects of the result. A case has to give bpp, since
// its default of 0 fits no image.
struct TLayoutCase {
    const char* label;
    uint16_t photometric;
    uint16_t bits;
    uint16_t colours; // samples that are not extra
    // The kind of the one extra sample; none when absent.
    std::optional<uint16_t> extra = std::nullopt;
    // Each sample in a plane of its own, so Write makes one set of strips or one tile for each
    // sample.
    bool separate = false;
    bool tiled = false;
    bool bigEndian = false;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    FREE_IMAGE_TYPE type = FIT_BITMAP;
    unsigned bpp = 0;
    FREE_IMAGE_COLOR_TYPE colourType = FIC_MINISBLACK;
    // FreeImage's loader reads it right: the pixels must be its own, byte for byte.
    bool asFreeImage = false;
};

void PrintTo(const TLayoutCase& c, std::ostream* out) {
    *out << c.label;
}

// The samples a pixel has in the file, the extra one included: CMYK with alpha gives 4 + 1 = 5. In
// separate planes it is also the number of planes.
uint16_t Samples(const TLayoutCase& c) {
    return static_cast<uint16_t>(c.colours + (c.extra ? 1 : 0));
}

// The largest value of so many bits, 4095 for 12. bits must stay below 32, where the shift would
// be undefined.
uint32_t Top(unsigned bits) {
    return (1u << bits) - 1;
}

// The stored value of sample s of pixel x, y: varied, and reaching both ends.
uint32_t Stored(const TLayoutCase& c, uint32_t x, uint32_t y, uint32_t s) {
    const uint32_t top = Top(c.bits);
    // The first and last columns hold the two extremes, swapped between even and odd samples. In
    // grey with alpha and in RGBA the alpha is an odd sample, so column 0 is opaque and column 4
    // fully transparent, the two alphas for which Wanted divides nothing.
    if (x == 0)
        return s % 2 == 0 ? 0 : top;
    if (x == Width - 1)
        return s % 2 == 0 ? top : 0;
    // The products wrap at 32 bits, which is harmless for unsigned values, and top + 1 is a power
    // of two, so the remainder keeps the low bits. With 8 bits, x = 1, y = 0 and s = 0 give 0xB1,
    // or 177.
    return (x * 2654435761u ^ y * 40503u ^ s * 977u) % (top + 1);
}

// Packs samples of bits each from the highest bit, rows starting on a byte; 16-bit ones in
// the machine's order, as libtiff takes them.
class TRowPacker {
public:
    // Keeps a reference, so out must outlive the packer. The packer only appends to it.
    TRowPacker(std::vector<uint8_t>& out, unsigned bits) : FOut(out), FBits(bits) {}
    void Add(uint32_t value) {
        // Copied as the machine holds it, whatever the order of the file: libtiff swaps the bytes
        // itself when the two differ. Depths such as 10 or 12 bits take the path below instead, as
        // a stream of bits with no byte order.
        if (FBits == 16) {
            const auto v = static_cast<uint16_t>(value);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
            FOut.insert(FOut.end(), bytes, bytes + 2);
            return;
        }
        for (int bit = static_cast<int>(FBits) - 1; bit >= 0; --bit) {
            // A byte is added only when a bit needs it, so a row that ends exactly on a byte gets
            // no empty one after it. FUsed is the count of bits taken in the last byte, from 0 to
            // 7, with 0 meaning that the next bit opens a new byte.
            if (FUsed == 0)
                FOut.push_back(0);
            if ((value >> bit) & 1)
                FOut.back() |= static_cast<uint8_t>(0x80 >> FUsed);
            FUsed = (FUsed + 1) % 8;
        }
    }
    // Leaves the unused low bits of the last byte at 0 and makes the next sample open a byte. Five
    // 10-bit samples are 50 bits: seven bytes, with six bits left over.
    void EndRow() { FUsed = 0; }

private:
    std::vector<uint8_t>& FOut;
    unsigned FBits;
    unsigned FUsed = 0;
};

// The rows [y0, y0 + rows) and columns [x0, x0 + columns) of plane (or of every sample when
// contiguous), as a strip or tile holds them; what lies beyond the image is 0.
std::vector<uint8_t> Block(const TLayoutCase& c, uint32_t x0, uint32_t y0, uint32_t columns,
                           uint32_t rows, int plane) {
    std::vector<uint8_t> out;
    TRowPacker packer(out, c.bits);
    // Samples go row by row, then pixel by pixel, then sample by sample, the order libtiff
    // expects. A negative plane lets every sample through; otherwise one sample of each pixel is
    // kept. In a tile, columns from 5 and rows from 3 are padding: a 16 x 16 tile of 4-bit grey is
    // 128 bytes, however little of it is image.
    for (uint32_t y = y0; y < y0 + rows; ++y) {
        for (uint32_t x = x0; x < x0 + columns; ++x)
            for (uint32_t s = 0; s < Samples(c); ++s)
                if (plane < 0 || static_cast<uint32_t>(plane) == s)
                    packer.Add(x < Width && y < Height ? Stored(c, x, y, s) : 0);
        packer.EndRow();
    }
    return out;
}

// A 16-bit colour map of as many entries as bits address.
std::vector<uint16_t> Map(unsigned bits, unsigned channel) {
    std::vector<uint16_t> map(size_t{1} << bits);
    // The factor is odd, so no two entries of a channel are equal, and the offset sets the
    // channels apart, which makes a shifted index or swapped channels show. Entry 1 is 40503 in
    // red and 65193 in blue.
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint16_t>((i * 40503 + channel * 12345) & 0xFFFF);
    return map;
}

// Writes the case as a one-image file. The tags must be set before any data, as libtiff lays out
// strips and tiles by them. It returns nothing because ASSERT_NE can only be used in a void
// function.
void Write(const TLayoutCase& c, const std::string& path) {
    // The letter after w forces the byte order of the file, big or little, whatever the machine's
    // own is.
    TIFF* tiff = TIFFOpen(path.c_str(), c.bigEndian ? "wb" : "wl");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, Samples(c));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Must come before the predictor: that tag belongs to the codec, and libtiff knows it only
    // once a compression that has it is chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    if (c.predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, c.predictor);
    if (c.extra) {
        const uint16_t kind = *c.extra;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // libtiff takes the length of the three arrays from the bits per sample, so that tag has to be
    // set already: 2 bits make it read four entries from each. It copies them, so the vectors may
    // end with this block.
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> red = Map(c.bits, 0), green = Map(c.bits, 1), blue = Map(c.bits, 2);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Contiguous data is a single pass in which Block gets -1 and interleaves the samples;
    // separate data is a pass for each sample.
    const int planes = c.separate ? Samples(c) : 1;
    if (c.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, TileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, TileSide);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    }
    for (int p = 0; p < planes; ++p) {
        const int plane = c.separate ? p : -1;
        // One tile for each plane is enough, since 16 x 16 covers the 5 x 3 image. The tile is
        // handed over whole, padding included.
        if (c.tiled) {
            std::vector<uint8_t> tile = Block(c, 0, 0, TileSide, TileSide, plane);
            EXPECT_GE(TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, 0, 0, 0, p), tile.data(),
                                           static_cast<tmsize_t>(tile.size())),
                      0);
            continue;
        }
        // Three rows in strips of two make strips at rows 0 and 2. The last one holds a single
        // row, and std::min keeps Block from adding a row of padding to it.
        for (uint32_t y = 0; y < Height; y += RowsPerStrip) {
            std::vector<uint8_t> strip =
                Block(c, 0, y, Width, std::min(RowsPerStrip, Height - y), plane);
            EXPECT_GE(TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, p), strip.data(),
                                            static_cast<tmsize_t>(strip.size())),
                      0);
        }
    }
    // Closing writes the directory and flushes the data. Until then the file can't be read back,
    // so callers open it only after Write returns.
    TIFFClose(tiff);
}

// Scales to the full range of bitsOut, rounded to nearest: 1 of 2 bits becomes (255 + 1) / 3 = 85
// in 8 bits. With equal depths the value comes back unchanged. The largest case, 65535 * 65535 +
// 32767, still fits in 32 bits.
uint32_t Scaled(uint32_t value, unsigned bits, unsigned bitsOut) {
    return (value * Top(bitsOut) + Top(bits) / 2) / Top(bits);
}

// The channels of pixel x, y of the image, as FreeImage keeps them: the grey or the index;
// red, green, blue and alpha; or the inks in their stored order.
std::vector<uint32_t> Channels(FIBITMAP* image, uint32_t x, uint32_t y) {
    const BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(Height - 1 - y));
    const unsigned bpp = FreeImage_GetBPP(image);
    const auto* words = reinterpret_cast<const WORD*>(row);
    // The 16-bit types hold their channels in the order returned. A 16-bit CMYK image is
    // FIT_RGBA16 as well, and its four words are then the inks.
    switch (FreeImage_GetImageType(image)) {
    case FIT_UINT16:
        return {words[x]};
    case FIT_RGB16:
        return {words[3 * x], words[3 * x + 1], words[3 * x + 2]};
    case FIT_RGBA16:
        return {words[4 * x], words[4 * x + 1], words[4 * x + 2], words[4 * x + 3]};
    default:
        break;
    }
    if (bpp == 8)
        return {row[x]};
    const BYTE* pixel = row + x * bpp / 8;
    // Has to be asked before the colours are picked: inks lie in bytes 0 to 3 in their own order,
    // while the FI_RGBA constants follow FreeImage's order for RGB, which is blue first on
    // little-endian machines.
    if (FreeImage_GetColorType(image) == FIC_CMYK)
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    std::vector<uint32_t> rgb = {pixel[FI_RGBA_RED], pixel[FI_RGBA_GREEN], pixel[FI_RGBA_BLUE]};
    if (bpp == 32)
        rgb.push_back(pixel[FI_RGBA_ALPHA]);
    return rgb;
}

// What pixel x, y must hold, worked out from the stored samples as the file means them.
std::vector<uint32_t> Wanted(const TLayoutCase& c, uint32_t x, uint32_t y) {
    // Depths up to 8 bits come out as 8, deeper ones as 16, so a 10-bit sample is scaled up and
    // not cut down.
    const unsigned out = c.bits > 8 ? 16 : 8;
    const auto sample = [&](uint32_t s) {
        return Stored(c, x, y, s);
    };
    // An extra sample counts as alpha only when its kind says so. One of unspecified kind is
    // dropped, and so is any beside inks, as the four channels of the image are already taken.
    const bool alpha = c.extra &&
                       (*c.extra == EXTRASAMPLE_ASSOCALPHA || *c.extra == EXTRASAMPLE_UNASSALPHA) &&
                       c.photometric != PHOTOMETRIC_SEPARATED;
    std::vector<uint32_t> wanted;
    switch (c.photometric) {
    case PHOTOMETRIC_PALETTE:
        // An index is not a brightness, so it stays unscaled: 3 of 2 bits remains 3.
        return {sample(0)};
    case PHOTOMETRIC_MINISWHITE:
        // Inverted at the stored depth and then scaled, so that a stored 0 of 12 bits becomes 4095
        // and then 65535, white.
        wanted = {Scaled(Top(c.bits) - sample(0), c.bits, out)};
        break;
    case PHOTOMETRIC_MINISBLACK:
        wanted = {Scaled(sample(0), c.bits, out)};
        break;
    default:
        for (uint32_t s = 0; s < c.colours; ++s)
            wanted.push_back(Scaled(sample(s), c.bits, out));
        break;
    }
    if (!alpha)
        return wanted;
    // Grey with alpha is expected as RGBA, so the grey is repeated in red, green and blue.
    if (wanted.size() == 1)
        wanted = {wanted[0], wanted[0], wanted[0]};
    const uint32_t a = Scaled(sample(c.colours), c.bits, out), top = Top(out);
    // Associated colours were multiplied by alpha and are divided by it again, rounded: 100 under
    // an alpha of 200 gives (25500 + 100) / 200 = 128. An alpha of 0 would divide by zero, and a
    // full one changes nothing. Stored doesn't keep colours below their alpha, so 200 under 100
    // comes to 510 and is held to 255.
    if (*c.extra == EXTRASAMPLE_ASSOCALPHA && a != 0 && a != top)
        for (uint32_t& colour : wanted)
            colour = std::min(top, (colour * top + a / 2) / a);
    wanted.push_back(a);
    return wanted;
}

class TiffReaderLayouts : public testing::TestWithParam<TLayoutCase> {};

// Reads the written file three ways: in full, as a header only, and, for the cases that allow it,
// with FreeImage's loader.
TEST_P(TiffReaderLayouts, GivesTheImageFreeImageWouldWereItRight) {
    const TLayoutCase& c = GetParam();
    TTempDir dir;
    const std::string path = dir.File("layout.tif");
    Write(c, path);
    const TOpenFile file(path);

    const TFreeImagePtr image = ReadWithLibtiff(file.Bytes(), false).image;
    ASSERT_TRUE(image);
    EXPECT_EQ(FreeImage_GetImageType(image.get()), c.type);
    EXPECT_EQ(FreeImage_GetBPP(image.get()), c.bpp);
    EXPECT_EQ(FreeImage_GetColorType(image.get()), c.colourType);
    // The size is asserted and not merely expected, because Channels reads rows and columns by the
    // constants and would run outside a smaller image.
    ASSERT_EQ(FreeImage_GetWidth(image.get()), Width);
    ASSERT_EQ(FreeImage_GetHeight(image.get()), Height);
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
            ASSERT_EQ(Channels(image.get(), x, y), Wanted(c, x, y)) << "at " << x << ", " << y;
    // The pixel check has compared indices only, so the colours they stand for are checked here.
    // The 16-bit entries are rounded to 8 bits: 40503 becomes 158.
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        const RGBQUAD* palette = FreeImage_GetPalette(image.get());
        const std::vector<uint16_t> red = Map(c.bits, 0), blue = Map(c.bits, 2);
        for (size_t i = 0; i < red.size(); ++i) {
            EXPECT_EQ(palette[i].rgbRed, (red[i] * 255u + 32767) / 65535) << i;
            EXPECT_EQ(palette[i].rgbBlue, (blue[i] * 255u + 32767) / 65535) << i;
        }
    }

    // The header promises the layout that comes.
    const TFreeImagePtr header = ReadWithLibtiff(file.Bytes(), true).image;
    ASSERT_TRUE(header);
    EXPECT_FALSE(FreeImage_HasPixels(header.get()));
    EXPECT_EQ(FreeImage_GetImageType(header.get()), c.type);
    EXPECT_EQ(FreeImage_GetBPP(header.get()), c.bpp);
    EXPECT_EQ(FreeImage_GetWidth(header.get()), Width);
    EXPECT_EQ(FreeImage_GetHeight(header.get()), Height);
    EXPECT_EQ(FreeImage_GetRedMask(header.get()), FreeImage_GetRedMask(image.get()));
    // FreeImage judges the colour type of an 8-bit image by its palette, so the header is held
    // only to being CMYK or not.
    EXPECT_EQ(FreeImage_GetColorType(header.get()) == FIC_CMYK, c.colourType == FIC_CMYK);

    if (!c.asFreeImage)
        return;
    // Without this flag FreeImage's loader turns CMYK into RGB, and the inks could not be
    // compared.
    const int flags = c.colourType == FIC_CMYK ? TIFF_CMYK : 0;
    const TFreeImagePtr loaded(FreeImage_Load(FIF_TIFF, path.c_str(), flags));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(FreeImage_GetImageType(loaded.get()), c.type);
    EXPECT_EQ(FreeImage_GetBPP(loaded.get()), c.bpp);
    EXPECT_EQ(FreeImage_GetColorType(loaded.get()), c.colourType);
    // Both bitmaps run from the bottom up, so equal line numbers are the same row. Only the bytes
    // of pixels are compared: five 24-bit pixels take 15, and FreeImage pads the line to 16 with a
    // byte that carries no meaning.
    for (uint32_t y = 0; y < Height; ++y)
        EXPECT_EQ(std::memcmp(FreeImage_GetScanLine(loaded.get(), static_cast<int>(y)),
                              FreeImage_GetScanLine(image.get(), static_cast<int>(y)),
                              Width * c.bpp / 8),
                  0)
            << "row " << y << " differs from FreeImage's";
}

constexpr uint16_t Black = PHOTOMETRIC_MINISBLACK, White = PHOTOMETRIC_MINISWHITE,
                   Rgb = PHOTOMETRIC_RGB, Palette = PHOTOMETRIC_PALETTE,
                   Cmyk = PHOTOMETRIC_SEPARATED;
constexpr uint16_t Straight = EXTRASAMPLE_UNASSALPHA, Associated = EXTRASAMPLE_ASSOCALPHA,
                   Unspecified = EXTRASAMPLE_UNSPECIFIED;

// Labels become the names of the tests and the keys Layout looks up, so they must be unique and
// hold only letters and digits. Cases that leave out type and colourType expect an ordinary bitmap
// of grey with black at 0, even those stored with white at 0, since the reader inverts them.
const TLayoutCase LayoutCases[] = {
    {.label = "Grey1", .photometric = Black, .bits = 1, .colours = 1, .bpp = 8},
    {.label = "Grey2", .photometric = Black, .bits = 2, .colours = 1, .bpp = 8},
    {.label = "Grey4Tiled", .photometric = Black, .bits = 4, .colours = 1, .tiled = true, .bpp = 8},
    {.label = "Grey6", .photometric = Black, .bits = 6, .colours = 1, .bpp = 8},
    {.label = "Grey8",
     .photometric = Black,
     .bits = 8,
     .colours = 1,
     .bpp = 8,
     .asFreeImage = true},
    {.label = "Grey10",
     .photometric = Black,
     .bits = 10,
     .colours = 1,
     .type = FIT_UINT16,
     .bpp = 16},
    {.label = "Grey12Lzw",
     .photometric = Black,
     .bits = 12,
     .colours = 1,
     .compression = COMPRESSION_LZW,
     .type = FIT_UINT16,
     .bpp = 16},
    {.label = "Grey14BigEndian",
     .photometric = Black,
     .bits = 14,
     .colours = 1,
     .bigEndian = true,
     .type = FIT_UINT16,
     .bpp = 16},
    {.label = "Grey16DeflateWithPredictor",
     .photometric = Black,
     .bits = 16,
     .colours = 1,
     .compression = COMPRESSION_ADOBE_DEFLATE,
     .predictor = PREDICTOR_HORIZONTAL,
     .type = FIT_UINT16,
     .bpp = 16,
     .asFreeImage = true},
    {.label = "Grey16BigEndian",
     .photometric = Black,
     .bits = 16,
     .colours = 1,
     .bigEndian = true,
     .type = FIT_UINT16,
     .bpp = 16,
     .asFreeImage = true},
    {.label = "White8", .photometric = White, .bits = 8, .colours = 1, .bpp = 8},
    {.label = "White12",
     .photometric = White,
     .bits = 12,
     .colours = 1,
     .type = FIT_UINT16,
     .bpp = 16},
    {.label = "GreyAlpha8",
     .photometric = Black,
     .bits = 8,
     .colours = 1,
     .extra = Straight,
     .bpp = 32,
     .colourType = FIC_RGBALPHA},
    {.label = "GreyAlpha8AssociatedInPlanes",
     .photometric = Black,
     .bits = 8,
     .colours = 1,
     .extra = Associated,
     .separate = true,
     .bpp = 32,
     .colourType = FIC_RGBALPHA},
    {.label = "GreyAlpha12Tiled",
     .photometric = Black,
     .bits = 12,
     .colours = 1,
     .extra = Straight,
     .tiled = true,
     .type = FIT_RGBA16,
     .bpp = 64,
     .colourType = FIC_RGBALPHA},
    {.label = "GreyAlpha16AssociatedBigEndian",
     .photometric = Black,
     .bits = 16,
     .colours = 1,
     .extra = Associated,
     .bigEndian = true,
     .type = FIT_RGBA16,
     .bpp = 64,
     .colourType = FIC_RGBALPHA},
    {.label = "WhiteAlpha16InPlanes",
     .photometric = White,
     .bits = 16,
     .colours = 1,
     .extra = Straight,
     .separate = true,
     .type = FIT_RGBA16,
     .bpp = 64,
     .colourType = FIC_RGBALPHA},
    {.label = "Rgb8Lzw",
     .photometric = Rgb,
     .bits = 8,
     .colours = 3,
     .compression = COMPRESSION_LZW,
     .bpp = 24,
     .colourType = FIC_RGB,
     .asFreeImage = true},
    {.label = "Rgb8WithAnExtraOfNoKind",
     .photometric = Rgb,
     .bits = 8,
     .colours = 3,
     .extra = Unspecified,
     .bpp = 24,
     .colourType = FIC_RGB},
    {.label = "Rgb4",
     .photometric = Rgb,
     .bits = 4,
     .colours = 3,
     .bpp = 24,
     .colourType = FIC_RGB},
    {.label = "Rgb10InTiledPlanes",
     .photometric = Rgb,
     .bits = 10,
     .colours = 3,
     .separate = true,
     .tiled = true,
     .type = FIT_RGB16,
     .bpp = 48,
     .colourType = FIC_RGB},
    {.label = "Rgb16BigEndian",
     .photometric = Rgb,
     .bits = 16,
     .colours = 3,
     .bigEndian = true,
     .type = FIT_RGB16,
     .bpp = 48,
     .colourType = FIC_RGB,
     .asFreeImage = true},
    {.label = "Rgba8",
     .photometric = Rgb,
     .bits = 8,
     .colours = 3,
     .extra = Straight,
     .bpp = 32,
     .colourType = FIC_RGBALPHA,
     .asFreeImage = true},
    {.label = "Rgba8AssociatedInPlanes",
     .photometric = Rgb,
     .bits = 8,
     .colours = 3,
     .extra = Associated,
     .separate = true,
     .bpp = 32,
     .colourType = FIC_RGBALPHA},
    {.label = "Rgba16Tiled",
     .photometric = Rgb,
     .bits = 16,
     .colours = 3,
     .extra = Straight,
     .tiled = true,
     .type = FIT_RGBA16,
     .bpp = 64,
     .colourType = FIC_RGBALPHA},
    {.label = "Palette2",
     .photometric = Palette,
     .bits = 2,
     .colours = 1,
     .bpp = 8,
     .colourType = FIC_PALETTE},
    {.label = "Palette8Deflate",
     .photometric = Palette,
     .bits = 8,
     .colours = 1,
     .compression = COMPRESSION_ADOBE_DEFLATE,
     .bpp = 8,
     .colourType = FIC_PALETTE,
     .asFreeImage = true},
    {.label = "Cmyk8",
     .photometric = Cmyk,
     .bits = 8,
     .colours = 4,
     .bpp = 32,
     .colourType = FIC_CMYK,
     .asFreeImage = true},
    {.label = "Cmyk8WithAlphaInPlanes",
     .photometric = Cmyk,
     .bits = 8,
     .colours = 4,
     .extra = Straight,
     .separate = true,
     .bpp = 32,
     .colourType = FIC_CMYK},
    {.label = "Cmyk12",
     .photometric = Cmyk,
     .bits = 12,
     .colours = 4,
     .type = FIT_RGBA16,
     .bpp = 64,
     .colourType = FIC_CMYK},
    {.label = "Cmyk16",
     .photometric = Cmyk,
     .bits = 16,
     .colours = 4,
     .type = FIT_RGBA16,
     .bpp = 64,
     .colourType = FIC_CMYK,
     .asFreeImage = true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, TiffReaderLayouts, testing::ValuesIn(LayoutCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Finds a case by the text of its label, not by its address. An unknown label fails the test but
// still returns the first case, so the reference stays valid; it points into the static table.
const TLayoutCase& Layout(const char* label) {
    const auto* found =
        std::find_if(std::begin(LayoutCases), std::end(LayoutCases),
                     [label](const TLayoutCase& c) { return std::strcmp(c.label, label) == 0; });
    EXPECT_NE(found, std::end(LayoutCases)) << label;
    return found != std::end(LayoutCases) ? *found : LayoutCases[0];
}

// Which files it reads better than FreeImage's loader: grey with alpha of 8 and 16 bits,
// which the loader reads without failing, and no others.
TEST(TiffReaderReadsBetter, GreyWithAlphaOfEightAndSixteenBitsOnly) {
    // The false cases each step one thing away from the true ones: grey with alpha at 12 bits,
    // grey without alpha, and colour or inks with it.
    const std::pair<const char*, bool> cases[] = {
        {"GreyAlpha8", true},
        {"GreyAlpha8AssociatedInPlanes", true},
        {"GreyAlpha16AssociatedBigEndian", true},
        {"WhiteAlpha16InPlanes", true},
        {"GreyAlpha12Tiled", false},
        {"Grey8", false},
        {"Grey12Lzw", false},
        {"Rgba8", false},
        {"Cmyk8WithAlphaInPlanes", false},
    };
    TTempDir dir;
    for (const auto& [label, better] : cases) {
        SCOPED_TRACE(label);
        const std::string path = dir.File(std::string(label) + ".tif");
        Write(Layout(label), path);
        const TOpenFile file(path);
        EXPECT_EQ(LibtiffReadsBetter(file.Bytes()), better);
    }
}

// The profile and the resolution come with the image, as FreeImage's loader keeps them.
TEST(TiffReaderKeeps, TheProfileAndTheResolution) {
    TTempDir dir;
    const std::string path = dir.File("kept.tif");
    Write(Layout("Grey8"), path);
    // Reopened in place so that Write needs no tags used by this test alone.
    TIFF* tiff = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tiff, nullptr);
    // Deliberately no real ICC profile: the bytes must come through as they are, without being
    // parsed.
    const std::vector<uint8_t> profile = {'n', 'o', 't', ' ', 'p', 'a', 'r', 's', 'e', 'd'};
    // The count is passed through variable arguments, where nothing converts it, so it must have
    // the 32-bit type libtiff reads.
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 50.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 20.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    // Setting tags changes only the directory in memory; this writes it to the file again.
    ASSERT_TRUE(TIFFRewriteDirectory(tiff));
    TIFFClose(tiff);

    const TOpenFile file(path);
    const TFreeImagePtr image = ReadWithLibtiff(file.Bytes(), false).image;
    const TFreeImagePtr loaded(FreeImage_Load(FIF_TIFF, path.c_str(), 0));
    ASSERT_TRUE(image);
    ASSERT_TRUE(loaded);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(image.get());
    ASSERT_EQ(icc->size, static_cast<long>(profile.size()));
    EXPECT_EQ(std::memcmp(icc->data, profile.data(), profile.size()), 0);
    // 50 dots a centimetre are 5000 a metre, and 20 are 2000. The two differ so that swapped axes
    // would show.
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.get()), 5000u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(image.get()), 2000u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.get()), FreeImage_GetDotsPerMeterX(loaded.get()));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(image.get()), FreeImage_GetDotsPerMeterY(loaded.get()));
}

// A file that says nothing of its resolution has FreeImage's loader's: 300 dots an inch.
TEST(TiffReaderKeeps, FreeImagesResolutionWhereTheFileHasNone) {
    TTempDir dir;
    const std::string path = dir.File("unsaid.tif");
    Write(Layout("Grey8"), path);
    const TOpenFile file(path);
    const TFreeImagePtr image = ReadWithLibtiff(file.Bytes(), false).image;
    const TFreeImagePtr loaded(FreeImage_Load(FIF_TIFF, path.c_str(), 0));
    ASSERT_TRUE(image);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.get()), FreeImage_GetDotsPerMeterX(loaded.get()));
    // 300 / 0.0254 is 11811.02, kept as a whole number of dots a metre.
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.get()), 11811u);
}

} // namespace
