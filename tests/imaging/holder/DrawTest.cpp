/*
 * Paints images of many pixel types through TFreeWinBitmap into a fixed rectangle and checks both
 * what appears and how many FreeImage handles that took. The pixels are judged against Expected, a
 * sampling worked out here by hand, and against PaintedAnew, which builds a display image from
 * scratch for one paint. PaintTenTimes joins the two, since a display image kept between paints
 * must look the same on the tenth paint as on the first. HandleLedger counts the handles made by
 * the tests as well as those made by the holder, so helpers that make images have to run before a
 * count is read or be subtracted from it.
 */
#include "FreeBitmap.h"
#include "HolderTesting.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

class FreeWinBitmapDraw : public LedgerTest {};

// Differs from kBackground, so a comparison can tell a pixel nobody drew from one filled with the
// background.
const QRgb kUntouched = qRgb(0x12, 0x34, 0x56);
const QRgb kBackground = qRgb(200, 100, 50);
// Larger than kRect on every side (3 and 6 columns, 2 and 4 rows), so drawing that spills over an
// edge changes a pixel that is compared.
const QSize kSurface(46, 35);
// An odd size at an offset, so that rounding and placement both show.
const TRect kRect{3, 2, 40, 31};

// The starting surface of every paint and every expectation. As whole surfaces are compared, the
// margin around kRect must still hold kUntouched at the end.
QImage Blank() {
    QImage surface(kSurface, QImage::Format_RGB32);
    surface.fill(kUntouched);
    return surface;
}

// The background choices a draw passes.
struct Choices {
    bool useFileBackground = false;
    // Borrowed, like the image below: both must outlive the paints that use them. DrawInputs
    // relies on this being a pointer, as it changes the colour behind it between two rounds of
    // paints.
    RGBQUAD* appBackground = nullptr;
    FIBITMAP* background = nullptr;
};

// One paint by the holder on a fresh surface. What the holder keeps carries over from one call to
// the next, while nothing on the surface does.
QImage Paint(TFreeWinBitmap& holder, const Choices& choices = {}) {
    QImage surface = Blank();
    QPainter painter(&surface);
    TDeviceContext dc(painter, QColor(kBackground));
    holder.DrawWithBackground(&dc, kRect, choices.useFileBackground, choices.appBackground,
                              choices.background);
    // The painter has to let go of the surface before the surface is returned and compared.
    painter.end();
    return surface;
}

// What a paint showed when the holder made its display image anew for every paint: made
// from the held image, stretched, released.
QImage PaintedAnew(FIBITMAP* held, const Choices& choices = {}) {
    // Makes and releases its own handles for non-standard types and for images that get
    // composited, and the ledger counts them. A test that counts such handles calls this before it
    // reads the counter.
    QImage surface = Blank();
    QPainter painter(&surface);
    TDeviceContext dc(painter, QColor(kBackground));
    // Owns whatever was made for this paint and stays empty for a standard bitmap, which is shown
    // straight from the caller's handle and must not be freed here.
    Image made(FreeImage_GetImageType(held) != FIT_BITMAP ? CreateStandardImage(held) : nullptr);
    FIBITMAP* shown = FreeImage_GetImageType(held) != FIT_BITMAP ? made.get() : held;
    if (shown && (FreeImage_HasBackgroundColor(shown) || FreeImage_IsTransparent(shown))) {
        // A null result is no failure here: FreeImage composites 8-bit and 32-bit images, and
        // others with a background colour or transparent entries go on to be stretched as they
        // are.
        if (FIBITMAP* composite = FreeImage_Composite(shown, choices.useFileBackground,
                                                      choices.appBackground, choices.background)) {
            // Frees the standard image, if there was one, now that the composite has been made
            // from it. The old value of shown may dangle from here until the next line replaces
            // it.
            made.reset(composite);
            shown = composite;
        }
    }
    // This mode picks source pixels without blending them, which is what lets Expected name one
    // source pixel for each target pixel.
    SetStretchBltMode(&dc, COLORONCOLOR);
    const int lines = shown ? StretchDIBits(&dc, kRect.left, kRect.top, kRect.right - kRect.left,
                                            kRect.bottom - kRect.top, 0, 0,
                                            static_cast<int>(FreeImage_GetWidth(shown)),
                                            static_cast<int>(FreeImage_GetHeight(shown)),
                                            FreeImage_GetBits(shown), FreeImage_GetInfo(shown),
                                            DIB_RGB_COLORS, SRCCOPY)
                            : 0;
    // Zero lines means that nothing was drawn, either for want of an image or because the image
    // has no pixels to stretch. The rectangle then shows kBackground.
    if (lines == 0) {
        FillBackground(&dc, kRect);
    }
    painter.end();
    return surface;
}

// Paints ten times; the first and the tenth paint must both show what a display image
// made anew for the paint showed. Returns the first.
QImage PaintTenTimes(TFreeWinBitmap& holder, const QImage& anew, const Choices& choices = {}) {
    // The first paint may build the display image and the later ones may reuse it, so the two ends
    // of the series check the fresh and the kept one.
    const QImage first = Paint(holder, choices);
    QImage tenth;
    for (int paint = 2; paint <= 10; ++paint) {
        tenth = Paint(holder, choices);
    }
    EXPECT_EQ(first, anew) << "first paint";
    EXPECT_EQ(tenth, anew) << "tenth paint";
    return first;
}

// For tests that need no separate reference. PaintedAnew runs before the first paint, and its
// handles land in the ledger, so a test that counts composites or conversions passes its own
// reference to the other overload.
QImage PaintTenTimes(TFreeWinBitmap& holder, const Choices& choices = {}) {
    return PaintTenTimes(holder, PaintedAnew(holder.Image(), choices), choices);
}

// Shows what the holder keeps for drawing.
class PeekingHolder : public TFreeWinBitmap {
public:
    // Null until something is drawn and again once a change is reported. It may be the held image
    // itself, in which case the flag below is false and the holder must not free it twice.
    FIBITMAP* DisplayImage() const { return FDisplayImage; }
    bool OwnsDisplayImage() const { return FOwnsDisplayImage; }
};

// What stretching a standard bitmap into kRect shows: the pixel under each centre.
QImage Expected(FIBITMAP* image) {
    // At 32 bits, palette entries and 16-bit fields can all be read as plain colours. The alpha is
    // ignored below, so a transparent image has to be composited before it is passed in.
    Image rgba(FreeImage_ConvertTo32Bits(image));
    const int w = static_cast<int>(FreeImage_GetWidth(rgba.get()));
    const int h = static_cast<int>(FreeImage_GetHeight(rgba.get()));
    const int dw = kRect.right - kRect.left;
    const int dh = kRect.bottom - kRect.top;
    QImage surface = Blank();
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            // Half a pixel is added to sample at the centre. With a 23-pixel row over the 37
            // columns of kRect, x = 0 gives 0.31 and so pixel 0, and x = 36 gives 22.69 and so
            // pixel 22, the last one.
            const auto sx = static_cast<unsigned>(std::floor((x + 0.5) * w / dw));
            // FreeImage counts rows from the bottom, the surface from the top. With 17 rows over
            // 29, y = 0 gives 16, the top row, and y = 28 gives 16 - 16 = 0, the bottom one.
            const auto sy = static_cast<unsigned>(h - 1 - std::floor((y + 0.5) * h / dh));
            RGBQUAD c{};
            FreeImage_GetPixelColor(rgba.get(), sx, sy, &c);
            surface.setPixel(kRect.left + x, kRect.top + y, qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    }
    return surface;
}

// What a paint shows when one colour covers the whole of kRect and nothing outside it.
QImage Filled(QRgb colour) {
    QImage surface = Blank();
    QPainter painter(&surface);
    painter.fillRect(kRect.left, kRect.top, kRect.right - kRect.left, kRect.bottom - kRect.top,
                     QColor(colour));
    return surface;
}

// A one-row 24-bit image of the given colours, left to right.
Image Row(const std::vector<QRgb>& colours) {
    Image image(FreeImage_Allocate(static_cast<int>(colours.size()), 1, 24));
    for (unsigned x = 0; x < colours.size(); ++x) {
        // RGBQUAD is laid out blue, green, red, so the order is the reverse of qRgb's. The alpha
        // of the given colours is dropped, which lets a caller write a plain 0 for black.
        RGBQUAD c{static_cast<BYTE>(qBlue(colours[x])), static_cast<BYTE>(qGreen(colours[x])),
                  static_cast<BYTE>(qRed(colours[x])), 0};
        FreeImage_SetPixelColor(image.get(), x, 0, &c);
    }
    return image;
}

// Random pixels and palette; the fourth byte of 32-bit pixels is opaque unless asked.
Image Noise(int bpp, int width, int height, bool randomAlpha = false) {
    // FreeImage needs masks to know the fields of a 16-bit image; these are 5-6-5.
    Image image(bpp == 16 ? FreeImage_Allocate(width, height, 16, 0xF800, 0x07E0, 0x001F)
                          : FreeImage_Allocate(width, height, bpp));
    // The seed depends on nothing but depth and size, so a failure repeats, and two calls with the
    // same arguments give identical pixels: Noise(24, 9, 7) is seeded with 2416 both times.
    std::mt19937 random(static_cast<unsigned>(bpp * 100 + width + height));
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(image.get(), y);
        // GetLine counts the bytes that hold pixels, without the padding at the end of a row.
        for (unsigned i = 0; i < FreeImage_GetLine(image.get()); ++i) {
            line[i] = static_cast<BYTE>(random());
            // One alpha below 0xFF is enough for FreeImage to report the image as transparent, and
            // it would then be composited instead of drawn from the held handle.
            if (bpp == 32 && i % 4 == 3 && !randomAlpha) {
                line[i] = 0xFF;
            }
        }
    }
    // Null above 8 bits a pixel, where there are no entries to fill.
    if (RGBQUAD* palette = FreeImage_GetPalette(image.get())) {
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(image.get()); ++i) {
            palette[i] = RGBQUAD{static_cast<BYTE>(random()), static_cast<BYTE>(random()),
                                 static_cast<BYTE>(random()), 0};
        }
    }
    return image;
}

Image WithTransparentEntries(Image image) {
    BYTE table[16] = {0, 255, 128, 0, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255};
    // No more entries than the palette has. An 8-bit or 4-bit image takes all 16, while a 1-bit
    // image takes the first two, which makes entry 0 transparent and leaves entry 1 opaque.
    const int count = std::min(16, static_cast<int>(FreeImage_GetColorsUsed(image.get())));
    FreeImage_SetTransparencyTable(image.get(), table, count);
    return image;
}

Image WithBackground(Image image) {
    RGBQUAD colour{10, 20, 30, 0};
    FreeImage_SetBackgroundColor(image.get(), &colour);
    return image;
}

struct Picture {
    std::string name;
    // A maker rather than an image, because test parameters are built when the suite is
    // registered. Each test then makes its own handle and gives it to its holder.
    std::function<Image()> make;
};

// GoogleTest finds this by its name and argument types and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const Picture& p, std::ostream* os) {
    *os << p.name;
}

using DrawLedgerTest = LedgerTestWithParam<Picture>;

// Cases that need neither a conversion nor a composite, so the holder can draw from the handle it
// was given.
class DrawHeld : public DrawLedgerTest {};

TEST_P(DrawHeld, OpaqueBitmapsAreStretchedFromTheHeldImageItself) {
    PeekingHolder holder;
    ASSERT_TRUE(holder.ReplaceImage(GetParam().make().release()));
    ASSERT_FALSE(FreeImage_HasBackgroundColor(holder.Image()));
    ASSERT_FALSE(FreeImage_IsTransparent(holder.Image()));
    // Converts the image to 32 bits, so it comes before the counter is read.
    const QImage want = Expected(holder.Image());

    const int made = HandleLedger::Made();
    // The reference for these images makes no handle either, so the short overload does not
    // disturb the count.
    EXPECT_EQ(PaintTenTimes(holder), want);
    // Nothing is made or kept for them.
    EXPECT_EQ(HandleLedger::Made(), made);
    EXPECT_EQ(holder.DisplayImage(), holder.Image());
    EXPECT_FALSE(holder.OwnsDisplayImage());
}

// The sizes lie on both sides of the 37 x 29 target: 50 x 41 is shrunk, 23 x 17 is enlarged, and 7
// x 40 is widened and shortened at once.
INSTANTIATE_TEST_SUITE_P(Opaque, DrawHeld,
                         ::testing::Values(Picture{"Bits24",
                                                   [] {
                                                       return Noise(24, 23, 17);
                                                   }},
                                           Picture{"Bits32",
                                                   [] {
                                                       return Noise(32, 50, 41);
                                                   }},
                                           Picture{"Bits16",
                                                   [] {
                                                       return Noise(16, 9, 13);
                                                   }},
                                           Picture{"Palette8",
                                                   [] {
                                                       return Noise(8, 7, 40);
                                                   }},
                                           Picture{"Palette1",
                                                   [] {
                                                       return Noise(1, 30, 5);
                                                   }}),
                         [](const auto& info) { return info.param.name; });

// Cases FreeImage can composite, at 8 and 32 bits. Drawing them needs an image of the holder's
// own, which must be kept between paints and dropped on a change.
class DrawComposited : public DrawLedgerTest {};

TEST_P(DrawComposited, TransparentImagesAreCompositedOnceForEachChange) {
    PeekingHolder holder;
    ASSERT_TRUE(holder.ReplaceImage(GetParam().make().release()));
    ASSERT_TRUE(FreeImage_IsTransparent(holder.Image()));
    Image reference(FreeImage_Composite(holder.Image(), FALSE, nullptr, nullptr));
    const QImage want = Expected(reference.get());
    // Released now, as the live handles counted below must be the holder's alone.
    reference.reset();

    // The second round starts from a holder that has just dropped its composite, and so shows that
    // it can build and drop one again.
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE("after change " + std::to_string(change));
        // Makes and releases a composite of its own, so it has to come before both counters are
        // read.
        const QImage anew = PaintedAnew(holder.Image());
        const int made = HandleLedger::Made("Composite");
        const int released = HandleLedger::Released();
        EXPECT_EQ(PaintTenTimes(holder, anew), want);
        // One composite for ten paints, kept: the held image and it are alive.
        EXPECT_EQ(HandleLedger::Made("Composite"), made + 1);
        // Nothing is released during the ten paints: a composite remade for each paint would show
        // up here and in the count above.
        EXPECT_EQ(HandleLedger::Released(), released);
        EXPECT_EQ(HandleLedger::Live().size(), 2u);
        EXPECT_TRUE(HandleLedger::IsLive(holder.DisplayImage()));
        EXPECT_NE(holder.DisplayImage(), holder.Image());
        EXPECT_TRUE(holder.OwnsDisplayImage());

        // The same handle again reports a change: the composite goes at once, and only it.
        ASSERT_TRUE(holder.ReplaceImage(holder.Image()));
        EXPECT_EQ(HandleLedger::Released(), released + 1);
        EXPECT_EQ(HandleLedger::Live().size(), 1u);
        EXPECT_EQ(holder.DisplayImage(), nullptr);
        EXPECT_FALSE(holder.OwnsDisplayImage());
    }
}

INSTANTIATE_TEST_SUITE_P(Transparent, DrawComposited,
                         ::testing::Values(Picture{"Alpha32",
                                                   [] {
                                                       return Noise(32, 19, 12, true);
                                                   }},
                                           Picture{"Palette8WithTransparentEntries",
                                                   [] {
                                                       return WithTransparentEntries(
                                                           Noise(8, 11, 9));
                                                   }}),
                         [](const auto& info) { return info.param.name; });

// Cases that report a background colour or transparency but have a depth FreeImage_Composite turns
// down. They must appear in their own colours, not vanish or be replaced by the background.
class DrawUncomposited : public DrawLedgerTest {};

TEST_P(DrawUncomposited, ImagesFreeImageCannotCompositeShowAsTheyAre) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(GetParam().make().release()));
    ASSERT_TRUE(FreeImage_HasBackgroundColor(holder.Image()) ||
                FreeImage_IsTransparent(holder.Image()));
    const QImage want = Expected(holder.Image());

    const int made = HandleLedger::Made();
    EXPECT_EQ(PaintTenTimes(holder), want);
    // The refused composites add nothing to the count, and the holder makes no copy in their
    // place.
    EXPECT_EQ(HandleLedger::Made(), made);
}

INSTANTIATE_TEST_SUITE_P(NotEightOr32Bits, DrawUncomposited,
                         ::testing::Values(Picture{"Bits24WithBackground",
                                                   [] {
                                                       return WithBackground(Noise(24, 13, 8));
                                                   }},
                                           Picture{"Bits16WithBackground",
                                                   [] {
                                                       return WithBackground(Noise(16, 13, 8));
                                                   }},
                                           Picture{"Palette4WithTransparentEntries",
                                                   [] {
                                                       return WithTransparentEntries(
                                                           Noise(4, 9, 21));
                                                   }},
                                           Picture{"Palette1WithTransparentEntry",
                                                   [] {
                                                       return WithTransparentEntries(
                                                           Noise(1, 33, 7));
                                                   }}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FreeWinBitmapDraw, ClearReleasesTheCompositeOnceAndALaterDrawMakesANewOne) {
    Folder folder;
    const std::string path = folder.Path("alpha.png");
    {
        // Lives in its own block so that its handle is gone before the live ones are counted.
        Image source = Noise(32, 12, 10, true);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), path.c_str(), 0));
    }
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(path));
    Paint(holder);
    EXPECT_EQ(HandleLedger::Live().size(), 2u);

    const int released = HandleLedger::Released();
    holder.Clear();
    EXPECT_TRUE(HandleLedger::Live().empty());
    // Two releases, one for the held image and one for its composite. A composite freed twice
    // would add a third, and one left behind would still be live.
    EXPECT_EQ(HandleLedger::Released(), released + 2);

    ASSERT_TRUE(holder.LoadFromFile(path));
    Paint(holder);
    // A plain total works here because Paint is used without PaintedAnew, so both composites are
    // the holder's, one for each load.
    EXPECT_EQ(HandleLedger::Made("Composite"), 2);
    EXPECT_EQ(HandleLedger::Live().size(), 2u);
}

TEST_F(FreeWinBitmapDraw, TheApplicationsBackgroundColourReachesTheComposite) {
    TFreeWinBitmap holder;
    // A new FreeImage bitmap is all zeros, so every alpha is 0 and the background alone decides
    // what is seen.
    Image clear(FreeImage_Allocate(6, 4, 32));
    ASSERT_TRUE(holder.ReplaceImage(clear.release()));
    RGBQUAD red{0, 0, 255, 0};
    EXPECT_EQ(PaintTenTimes(holder, {false, &red, nullptr}), Filled(qRgb(255, 0, 0)));
}

struct InputChange {
    std::string name;
    // Changes the second draw's choices from the first's; copy holds the colour's value.
    std::function<void(Choices& choices, RGBQUAD& colour, RGBQUAD& copy, FIBITMAP* other)> change;
    // Whether the holder has to throw away its composite and make another after this change.
    bool remade;
};

void PrintTo(const InputChange& c, std::ostream* os) {
    *os << c.name;
}

class DrawInputs : public LedgerTestWithParam<InputChange> {};

TEST_P(DrawInputs, TheCompositeIsMadeAgainOnlyWhenABackgroundChoiceDiffers) {
    PeekingHolder holder;
    // Carries a background colour of its own, without which the FileBackground case would have
    // nothing to switch to.
    ASSERT_TRUE(holder.ReplaceImage(WithBackground(Noise(32, 9, 7, true)).release()));
    // Two handles with identical pixels, since Noise seeds both alike. The image is thus told
    // apart by its handle, not by its contents.
    Image backgrounds[] = {Noise(24, 9, 7), Noise(24, 9, 7)};
    RGBQUAD colour{0, 0, 255, 0};
    // Equal in value at a different address: swapping the pointer to it must not cost a new
    // composite.
    RGBQUAD copy = colour;
    Choices choices{false, &colour, backgrounds[0].get()};
    PaintTenTimes(holder, choices);

    const int made = HandleLedger::Made("Composite");
    const int released = HandleLedger::Released();
    GetParam().change(choices, colour, copy, backgrounds[1].get());
    const QImage anew = PaintedAnew(holder.Image(), choices);
    // The share of the counts that belongs to PaintedAnew, taken out again below so that what
    // remains is the holder's own work.
    const int anewMade = HandleLedger::Made("Composite") - made;
    const int anewReleased = HandleLedger::Released() - released;
    PaintTenTimes(holder, anew, choices);
    const int remade = GetParam().remade ? 1 : 0;
    // With a remake, the ledger has risen by two composites, one of them PaintedAnew's, which
    // leaves made + 1. Without one it has risen by one, which leaves made.
    EXPECT_EQ(HandleLedger::Made("Composite") - anewMade, made + remade);
    EXPECT_EQ(HandleLedger::Released() - anewReleased, released + remade);
    // The held image, the two backgrounds and one composite.
    EXPECT_EQ(HandleLedger::Live().size(), 4u);
    EXPECT_TRUE(holder.OwnsDisplayImage());
}

// The colour is compared by value, hence the first two cases. The last case remakes the composite
// although the colour is still set, so a changed choice counts even where the pixels come out the
// same.
INSTANTIATE_TEST_SUITE_P(
    Changes, DrawInputs,
    ::testing::Values(InputChange{"SameColourAtAnotherAddress",
                                  [](Choices& choices, RGBQUAD&, RGBQUAD& copy, FIBITMAP*) {
                                      choices.appBackground = &copy;
                                  },
                                  false},
                      InputChange{"OtherColourAtTheSameAddress",
                                  [](Choices&, RGBQUAD& colour, RGBQUAD&, FIBITMAP*) {
                                      colour.rgbGreen = 200;
                                  },
                                  true},
                      InputChange{"NoColour",
                                  [](Choices& choices, RGBQUAD&, RGBQUAD&, FIBITMAP*) {
                                      choices.appBackground = nullptr;
                                  },
                                  true},
                      InputChange{"FileBackground",
                                  [](Choices& choices, RGBQUAD&, RGBQUAD&, FIBITMAP*) {
                                      choices.useFileBackground = true;
                                  },
                                  true},
                      InputChange{"OtherBackgroundImage",
                                  [](Choices& choices, RGBQUAD&, RGBQUAD&, FIBITMAP* other) {
                                      choices.background = other;
                                  },
                                  true}),
    [](const auto& info) { return info.param.name; });

TEST_F(FreeWinBitmapDraw, PixelsEditedInPlaceShowOnceTheChangeIsReported) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(Noise(32, 12, 10, true).release()));
    // Leaves a composite of the old pixels in the holder, which a later paint would go on showing
    // if the change were not reported.
    PaintTenTimes(holder);

    for (unsigned y = 0; y < FreeImage_GetHeight(holder.Image()); ++y) {
        auto* quads = reinterpret_cast<RGBQUAD*>(FreeImage_GetScanLine(holder.Image(), y));
        for (unsigned x = 0; x < FreeImage_GetWidth(holder.Image()); ++x) {
            // Opaque red. With every alpha now 255 the image no longer counts as transparent, so
            // the holder must also decide afresh whether to composite at all.
            quads[x] = RGBQUAD{0, 0, 255, 255};
        }
    }
    ASSERT_TRUE(holder.ReplaceImage(holder.Image()));
    EXPECT_EQ(PaintTenTimes(holder), Filled(qRgb(255, 0, 0)));
}

TEST_F(FreeWinBitmapDraw, SixteenBitFieldsOfFourBitsFromABmpAreDrawnAsTheyAre) {
    // A 3 x 1 BMP with 4-4-4 bit-fields: red, green, and grey at 8 of 15.
    const unsigned char bmp[] = {
        'B',  'M',  74,   0,    0,    0,    0, 0, 0,    0,    66, 0, 0, 0, // file header
        40,   0,    0,    0,    3,    0,    0, 0, 1,    0,    0,  0, 1, 0,
        16,   0,    3,    0,    0,    0, // info header
        8,    0,    0,    0,    0x13, 0x0B, 0, 0, 0x13, 0x0B, 0,  0, 0, 0,
        0,    0,    0,    0,    0,    0,                             //
        0x00, 0x0F, 0,    0,    0xF0, 0x00, 0, 0, 0x0F, 0x00, 0,  0, // masks
        0x00, 0x0F, 0xF0, 0x00, 0x88, 0x08, 0, 0};                   // pixels
    // Matches the size written in the file header: 14 + 40 bytes of headers and 12 of masks put
    // the pixels at 66, and three 2-byte pixels padded to 8 end at 74.
    static_assert(sizeof(bmp) == 74);
    Folder folder;
    const std::string path = folder.Path("fields444.bmp");
    WriteFile(path, std::string(reinterpret_cast<const char*>(bmp), sizeof(bmp)));

    PeekingHolder holder;
    ASSERT_TRUE(holder.LoadFromFile(path));
    ASSERT_EQ(FreeImage_GetBPP(holder.Image()), 16u);
    ASSERT_EQ(FreeImage_GetRedMask(holder.Image()), 0x0F00u);
    // The values are stored low byte first: 0x0F00, 0x00F0 and 0x0888. A field of 8 out of 15
    // becomes 8 * 255 / 15 = 136.
    const QImage want =
        Expected(Row({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(136, 136, 136)}).get());
    const int made = HandleLedger::Made();
    EXPECT_EQ(PaintTenTimes(holder), want);
    EXPECT_EQ(HandleLedger::Made(), made);
    EXPECT_EQ(holder.DisplayImage(), holder.Image());
}

TEST_F(FreeWinBitmapDraw, FieldsStretchDIBitsCannotReadShowFreeImagesOwnConversion) {
    // The blue mask has gaps.
    PeekingHolder holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_Allocate(9, 6, 16, 0x7C00, 0x03E0, 0x0015)));
    Image noise = Noise(16, 9, 6);
    for (unsigned y = 0; y < 6; ++y) {
        // Copies raw bits between two images of the same width and depth. The noise was made for
        // 5-6-5 fields, but its bits are read through the held image's masks from here on.
        std::memcpy(FreeImage_GetScanLine(holder.Image(), y), FreeImage_GetScanLine(noise.get(), y),
                    FreeImage_GetLine(noise.get()));
    }
    noise.reset();
    // This is what forces the conversion: if the fields could be stretched, the holder would draw
    // from the held image and the counts below would not hold.
    ASSERT_FALSE(IsStretchableDIB(FreeImage_GetInfo(holder.Image())));
    Image converted(FreeImage_ConvertTo24Bits(holder.Image()));
    const QImage want = Expected(converted.get());
    converted.reset();

    const int made = HandleLedger::Made("ConvertTo24Bits");
    // Paints in a loop of its own, because PaintedAnew would hand the held image straight to
    // StretchDIBits, which cannot read these fields.
    QImage tenth;
    for (int paint = 1; paint <= 10; ++paint) {
        tenth = Paint(holder);
    }
    EXPECT_EQ(tenth, want);
    // Made once and kept, like any display image.
    EXPECT_EQ(HandleLedger::Made("ConvertTo24Bits"), made + 1);
    EXPECT_TRUE(holder.OwnsDisplayImage());
    EXPECT_EQ(HandleLedger::Live().size(), 2u);
}

TEST_F(FreeWinBitmapDraw, AnEmptyHolderDrawsNothing) {
    TFreeWinBitmap holder;
    // Nothing at all is drawn, so even kRect keeps kUntouched. An image without pixels differs: it
    // fills the rectangle with kBackground.
    EXPECT_EQ(PaintTenTimes(holder, Blank()), Blank());
    EXPECT_EQ(HandleLedger::Made(), 0);
}

TEST_F(FreeWinBitmapDraw, ComplexImagesShowTheirMagnitude) {
    // Magnitudes 5, 3, 5; neither the real (0, 3, 4) nor the imaginary part (5, 0, 3)
    // gives white, black, white.
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(FIT_COMPLEX, 3, 1)));
    auto* values = reinterpret_cast<FICOMPLEX*>(FreeImage_GetBits(holder.Image()));
    values[0] = FICOMPLEX{0, 5};
    values[1] = FICOMPLEX{3, 0};
    values[2] = FICOMPLEX{4, 3};
    // The smallest magnitude, 3, goes to 0 and the largest, 5, to 255.
    const QImage want = Expected(Row({qRgb(255, 255, 255), 0, qRgb(255, 255, 255)}).get());
    EXPECT_EQ(PaintTenTimes(holder), want);
    // The held image and the one kept for display; anything made on the way between them has been
    // released.
    EXPECT_EQ(HandleLedger::Live().size(), 2u);
}

struct Samples {
    std::string name;
    FREE_IMAGE_TYPE type;
    std::function<void(void* bits)> fill;
    // The grey expected for each of the three samples, in the order in which fill writes them.
    std::vector<int> levels;
};

void PrintTo(const Samples& s, std::ostream* os) {
    *os << s.name;
}

class DrawSamples : public LedgerTestWithParam<Samples> {};

TEST_P(DrawSamples, SingleChannelTypesAreScaledLinearlyToGrey) {
    const Samples& c = GetParam();
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(c.type, 3, 1)));
    c.fill(FreeImage_GetBits(holder.Image()));
    std::vector<QRgb> greys;
    for (const int level : c.levels) {
        greys.push_back(qRgb(level, level, level));
    }
    EXPECT_EQ(PaintTenTimes(holder), Expected(Row(greys).get()));
}

// T has to be the storage type of the image, since the buffer is written through a plain cast.
// Three values fill the 3 x 1 images used here.
template <typename T> std::function<void(void*)> Fill(T a, T b, T c) {
    return [=](void* bits) {
        T* values = static_cast<T*>(bits);
        values[0] = a;
        values[1] = b;
        values[2] = c;
    };
}

// The range of the samples is spread over 0 to 255. For Uint16, 400 * 255 / 1020 = 100; for Int16,
// (-10 + 510) * 255 / 1020 = 125; for Float, (3 - 1) * 255 / 4 = 127.5, which rounds up to 128.
INSTANTIATE_TEST_SUITE_P(
    Types, DrawSamples,
    ::testing::Values(Samples{"Uint16", FIT_UINT16, Fill<WORD>(0, 400, 1020), {0, 100, 255}},
                      Samples{"Int16", FIT_INT16, Fill<short>(-510, -10, 510), {0, 125, 255}},
                      Samples{"Float", FIT_FLOAT, Fill<float>(1, 3, 5), {0, 128, 255}},
                      Samples{"Double", FIT_DOUBLE, Fill<double>(0, 100, 255), {0, 100, 255}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FreeWinBitmapDraw, SixteenBitChannelsShowTheirHighBytes) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(FIT_RGB16, 2, 1)));
    auto* pixels = reinterpret_cast<FIRGB16*>(FreeImage_GetBits(holder.Image()));
    pixels[0] = FIRGB16{0xFFFF, 0x8000, 0x0000};
    pixels[1] = FIRGB16{0x0100, 0x00FF, 0x7FFF};
    // The low byte is cut off, not rounded: 0x00FF shows as 0 and 0x7FFF as 127, while 0x0100 is
    // the first value to show as 1.
    const QImage want = Expected(Row({qRgb(255, 128, 0), qRgb(1, 0, 127)}).get());
    const QImage anew = PaintedAnew(holder.Image());
    // Read after the reference was painted, as that converts the image too.
    const int converted = HandleLedger::Made("ConvertTo24Bits");
    EXPECT_EQ(PaintTenTimes(holder, anew), want);
    EXPECT_EQ(HandleLedger::Made("ConvertTo24Bits"), converted + 1);
    EXPECT_EQ(HandleLedger::Live().size(), 2u);
}

TEST_F(FreeWinBitmapDraw, SixteenBitChannelsWithAlphaAreCompositedLikeAnyTransparentImage) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(FIT_RGBA16, 3, 1)));
    auto* pixels = reinterpret_cast<FIRGBA16*>(FreeImage_GetBits(holder.Image()));
    pixels[0] = FIRGBA16{0xFFFF, 0, 0, 0xFFFF};
    pixels[1] = FIRGBA16{0, 0xFFFF, 0, 0};
    pixels[2] = FIRGBA16{0, 0, 0xFFFF, 0x8000};
    // The same pixels at 8 bits a channel, composited by FreeImage.
    Image eight(FreeImage_Allocate(3, 1, 32));
    // The same colours in another byte order: FIRGBA16 starts with red and RGBQUAD with blue. The
    // half-transparent 0x8000 becomes 128, its high byte.
    auto* quads = reinterpret_cast<RGBQUAD*>(FreeImage_GetBits(eight.get()));
    quads[0] = RGBQUAD{0, 0, 255, 255};
    quads[1] = RGBQUAD{0, 255, 0, 0};
    quads[2] = RGBQUAD{255, 0, 0, 128};
    Image composite(FreeImage_Composite(eight.get(), FALSE, nullptr, nullptr));
    const QImage want = Expected(composite.get());
    composite.reset();
    eight.reset();

    EXPECT_EQ(PaintTenTimes(holder), want);
    // The held image and the composite; the 8-bit step between them is gone.
    EXPECT_EQ(HandleLedger::Live().size(), 2u);
}

class DrawFloat : public LedgerTestWithParam<FREE_IMAGE_TYPE> {};

TEST_P(DrawFloat, FloatColourIsToneMappedDarkToBright) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(GetParam(), 3, 1)));
    auto* values = reinterpret_cast<float*>(FreeImage_GetBits(holder.Image()));
    // The two types differ in their stride, three or four floats a pixel, and the index below
    // depends on it.
    const int channels = GetParam() == FIT_RGBAF ? 4 : 3;
    const float radiance[] = {0.0f, 0.5f, 4.0f};
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < channels; ++c) {
            // The fourth channel is alpha and stays opaque, so that brightness alone separates the
            // columns.
            values[x * channels + c] = c == 3 ? 1.0f : radiance[x];
        }
    }
    const QImage anew = PaintedAnew(holder.Image());
    // The reference is tone mapped as well, so the count starts after it.
    const int toneMapped = HandleLedger::Made("ToneMapping");
    const QImage drawn = PaintTenTimes(holder, anew);
    // Centres of the three columns.
    const int dw = kRect.right - kRect.left;
    const int y = kRect.top + 5;
    // kRect is 37 wide, so the three columns are about 12.3 pixels each and the samples at offsets
    // 6, 18 and 30 fall well inside them. The image is one row high, so any y within kRect would
    // do.
    const QRgb dark = drawn.pixel(kRect.left + dw / 6, y);
    const QRgb middle = drawn.pixel(kRect.left + dw / 2, y);
    const QRgb bright = drawn.pixel(kRect.left + 5 * dw / 6, y);
    EXPECT_EQ(dark, qRgb(0, 0, 0));
    EXPECT_GT(qGray(middle), qGray(dark));
    EXPECT_GT(qGray(bright), qGray(middle));
    EXPECT_EQ(HandleLedger::Made("ToneMapping"), toneMapped + 1);
}

INSTANTIATE_TEST_SUITE_P(Types, DrawFloat, ::testing::Values(FIT_RGBF, FIT_RGBAF));

// A float image's alpha is shown as its own: what is transparent, as an OpenEXR picture's
// frame around its stored pixels, is not drawn black.
TEST_F(LedgerTest, FloatAlphaIsKeptInWhatIsShown) {
    Image floats(FreeImage_AllocateT(FIT_RGBAF, 5, 1));
    ASSERT_TRUE(floats);
    auto* pixels = reinterpret_cast<FIRGBAF*>(FreeImage_GetBits(floats.get()));
    const float alphas[] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f};
    // Alpha is held to the range 0 to 1 and then scaled: 0.5 * 255 = 127.5 rounds to 128, 2.0 ends
    // at 255 and -1.0 at 0.
    const BYTE shown[] = {0, 128, 255, 255, 0};
    for (int x = 0; x < 5; ++x)
        pixels[x] = FIRGBAF{0.5f, 0.25f, 1.0f, alphas[x]};
    Image standard(CreateStandardImage(floats.get()));
    ASSERT_TRUE(standard);
    ASSERT_EQ(FreeImage_GetBPP(standard.get()), 32u);
    Image colour(FreeImage_ToneMapping(floats.get(), FITMO_DRAGO03, 0, 0));
    ASSERT_TRUE(colour);
    // The tone map has three bytes a pixel and the standard image four, hence the different
    // strides in the comparisons below.
    const BYTE* toneMapped = FreeImage_GetScanLine(colour.get(), 0);
    const BYTE* drawn = FreeImage_GetScanLine(standard.get(), 0);
    for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(drawn[4 * x + FI_RGBA_ALPHA], shown[x]);
        // The colour is the tone map's, whatever the alpha.
        EXPECT_EQ(drawn[4 * x + FI_RGBA_RED], toneMapped[3 * x + FI_RGBA_RED]);
        EXPECT_EQ(drawn[4 * x + FI_RGBA_GREEN], toneMapped[3 * x + FI_RGBA_GREEN]);
        EXPECT_EQ(drawn[4 * x + FI_RGBA_BLUE], toneMapped[3 * x + FI_RGBA_BLUE]);
    }
}

struct HeaderOnly {
    std::string name;
    std::function<Image()> make;
    // The format used both to write the file and to read its header back, so it must be one that
    // can store the image's type.
    FREE_IMAGE_FORMAT format;
    std::string fileName;
};

void PrintTo(const HeaderOnly& h, std::ostream* os) {
    *os << h.name;
}

class DrawNothingToShow : public LedgerTestWithParam<HeaderOnly> {};

TEST_P(DrawNothingToShow, FillsTheRectangleWithTheBackground) {
    const HeaderOnly& c = GetParam();
    Folder folder;
    const std::string path = folder.Path(c.fileName);
    {
        // Written in full and released; the pixels are left out later, when the file is read.
        Image source = c.make();
        ASSERT_TRUE(FreeImage_Save(c.format, source.get(), path.c_str(), 0));
    }
    // Loading goes through the decoder process, which sends pixels only: the header-only
    // image is made here, from a file the test wrote itself.
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.ReplaceImage(FreeImage_Load(c.format, path.c_str(), FIF_LOAD_NOPIXELS)));
    ASSERT_FALSE(FreeImage_HasPixels(holder.Image()));
    // Both the holder and PaintedAnew must end in the fill, on the tenth paint as on the first.
    EXPECT_EQ(PaintTenTimes(holder), Filled(kBackground));
}

INSTANTIATE_TEST_SUITE_P(
    HeadersWithoutPixels, DrawNothingToShow,
    ::testing::Values(HeaderOnly{"FloatColour",
                                 [] { return Image(FreeImage_AllocateT(FIT_RGBF, 5, 4)); }, FIF_HDR,
                                 "light.hdr"},
                      HeaderOnly{"Bits24", [] { return Noise(24, 5, 4); }, FIF_PNG, "picture.png"}),
    [](const auto& info) { return info.param.name; });

} // namespace
