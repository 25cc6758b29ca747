/*
 * Checks the copies between FreeImage images and TBitmap32: CopyToBitmap32 one way,
 * CreateFromBitmap32 the other. Most tests build a source with random samples, let FreeImage
 * convert it for the expected pixels, take a snapshot of the handle ledger, run the copy, and then
 * compare pixels, notifications and handles. The order matters, because the expected image and the
 * source are handles too and must be made before the snapshot. BridgeTest holds the target bitmap
 * and the state from before, which the refusal tests compare against.
 */
#include "Pixmeld.h"

#include "Bitmap32.h"
#include "Bitmap32Testing.h"
#include "FreeBitmap.h"
#include "HandleLedger.h"
#include "MappingFlags.h"
#include "PixelRows.h"
#include <QFile>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Releases through FreeImage_Unload, which the ledger wraps, so an image held by an ImagePtr
// leaves the live set when the pointer goes. A null pointer never reaches the deleter.
struct ImageUnloader {
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using ImagePtr = std::unique_ptr<FIBITMAP, ImageUnloader>;

std::mt19937& Random() {
    // A constant seed makes a run repeatable. The engine is shared by the whole binary, so the
    // values a test gets depend on which tests drew from it before; no test may count on
    // particular ones.
    static std::mt19937 engine(20240611);
    return engine;
}

void FillRandom(TBitmap32& bitmap) {
    for (int i = 0; i < bitmap.Width() * bitmap.Height(); ++i) {
        // All 32 bits are random, alpha included, so a copy that forces pixels opaque or drops
        // alpha shows up in the comparison.
        bitmap.Bits()[i] = static_cast<TColor32>(Random()());
    }
}

// The pixels of a 32-bit image, top row first.
std::vector<TColor32> Upright(FIBITMAP* image) {
    const int w = static_cast<int>(FreeImage_GetWidth(image));
    const int h = static_cast<int>(FreeImage_GetHeight(image));
    std::vector<TColor32> pixels;
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const TColor32*>(FreeImage_GetScanLine(image, y));
        pixels.insert(pixels.end(), row, row + w);
    }
    return pixels;
}

std::vector<BYTE> RawBytes(FIBITMAP* image) {
    const BYTE* bits = FreeImage_GetBits(image);
    // Pitch times height takes in the padding at the end of each row, so comparing two of these
    // results also shows a stray write into the padding.
    return {bits, bits + FreeImage_GetPitch(image) * FreeImage_GetHeight(image)};
}

// Each sample type is filled with values its conversions treat as ordinary numbers.
enum class Samples { Bytes, Floats, Doubles };

void FillSamples(FIBITMAP* image, Samples samples) {
    // The line length leaves out the row padding. For samples below 8 bits the last byte may hold
    // spare bits, which are filled as well.
    const unsigned lineBytes = FreeImage_GetLine(image);
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y) {
        BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(y));
        if (samples == Samples::Bytes) {
            for (unsigned i = 0; i < lineBytes; ++i) {
                line[i] = static_cast<BYTE>(Random()());
            }
        } else if (samples == Samples::Floats) {
            // Random bytes could form NaN or infinity, which make comparisons useless, so real
            // numbers are drawn. The range up to 2 also takes in values above 1.
            std::uniform_real_distribution<float> value(0.0f, 2.0f);
            for (unsigned i = 0; i < lineBytes / sizeof(float); ++i) {
                reinterpret_cast<float*>(line)[i] = value(Random());
            }
        } else {
            std::uniform_real_distribution<double> value(-2.0, 2.0);
            // Counts doubles, not pixels: a complex pixel is two of them, so a row of 5 complex
            // pixels gets 10 values, real and imaginary parts alike.
            for (unsigned i = 0; i < lineBytes / sizeof(double); ++i) {
                reinterpret_cast<double*>(line)[i] = value(Random());
            }
        }
    }
}

// A bitmap that holds known pixels, to see that a refused copy leaves it alone.
class BridgeTest : public testing::Test {
protected:
    void SetUp() override {
        bitmap.SetSize(3, 2);
        FillRandom(bitmap);
        before = Pixels(bitmap);
        // Cleared only after the bitmap has been sized and filled, so that nothing reported during
        // setup is put down to the copy under test.
        observer.changes = observer.resizes = 0;
        liveBefore = HandleLedger::Live();
        madeBefore = HandleLedger::Made();
        strayBefore = HandleLedger::StrayReleases();
    }

    // Valid only while the test itself has left the bitmap as SetUp made it. The counters matter
    // besides the pixels: a copy that changed the bitmap and then restored it would still have
    // notified.
    void ExpectUntouched() {
        EXPECT_EQ(bitmap.Width(), 3);
        EXPECT_EQ(bitmap.Height(), 2);
        EXPECT_EQ(Pixels(bitmap), before);
        EXPECT_EQ(observer.changes, 0);
        EXPECT_EQ(observer.resizes, 0);
    }

    // Compares with liveBefore, so a test that makes its own images has to take liveBefore again
    // once they exist; otherwise its own source would look like a leak.
    void ExpectNoHandleLeft() {
        EXPECT_EQ(HandleLedger::Live(), liveBefore);
        EXPECT_EQ(HandleLedger::StrayReleases(), strayBefore);
    }

    TBitmap32 bitmap;
    // Declared after the bitmap because it is built on it; members are destroyed in reverse order,
    // so the observer goes first.
    Observer observer{bitmap};
    std::vector<TColor32> before;
    std::set<FIBITMAP*> liveBefore;
    int madeBefore = 0;
    int strayBefore = 0;
};

} // namespace

struct Size {
    int width, height;
};

class RoundTripTest : public testing::TestWithParam<Size> {};

TEST_P(RoundTripTest, PixelsComeBackUnchangedAndUpright) {
    const auto [w, h] = GetParam();
    TBitmap32 original;
    original.SetSize(w, h);
    FillRandom(original);
    const auto live = HandleLedger::Live();
    const int made = HandleLedger::Made();

    // From here on the image is the only new handle. The second half of the test reads it back and
    // checks the count again, so a temporary made in either direction would show.
    ImagePtr image(CreateFromBitmap32(&original));

    ASSERT_TRUE(image);
    EXPECT_EQ(HandleLedger::Made(), made + 1) << "one allocation, no temporaries";
    EXPECT_EQ(HandleLedger::Live().size(), live.size() + 1);
    EXPECT_EQ(FreeImage_GetImageType(image.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(image.get()), 32u);
    EXPECT_EQ(FreeImage_GetWidth(image.get()), static_cast<unsigned>(w));
    EXPECT_EQ(FreeImage_GetHeight(image.get()), static_cast<unsigned>(h));
    EXPECT_EQ(Upright(image.get()), Pixels(original));

    TBitmap32 copy;
    ASSERT_TRUE(CopyToBitmap32(image.get(), &copy));
    EXPECT_EQ(copy.Width(), w);
    EXPECT_EQ(copy.Height(), h);
    EXPECT_EQ(Pixels(copy), Pixels(original));
    EXPECT_EQ(Upright(image.get()), Pixels(original)) << "the source is only read";
    EXPECT_EQ(HandleLedger::Made(), made + 1) << "a 32-bit image is copied directly";
}

// FreeImage's conversions drop the profile; the copies carry it. Only an RGB one describes
// the bitmap's pixels.
TEST(ProfileTravelTest, AnRgbProfileGoesToTheBitmapAndBack) {
    struct Case {
        const char* path;
        bool kept;
    };
    // The image is 24-bit, so its pixels are RGB in all three cases; only the attached profile
    // differs. The CMYK and grey ones must leave the bitmap without a profile, and the image made
    // from that bitmap must then carry none either.
    for (const Case& c : {Case{"/usr/share/color/icc/colord/AdobeRGB1998.icc", true},
                          Case{"/usr/share/color/icc/ghostscript/default_cmyk.icc", false},
                          Case{"/usr/share/color/icc/ghostscript/default_gray.icc", false}}) {
        QFile file(QString::fromLatin1(c.path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.path;
        QByteArray profile = file.readAll();
        ImagePtr image(FreeImage_Allocate(3, 2, 24));
        FreeImage_CreateICCProfile(image.get(), profile.data(), static_cast<long>(profile.size()));
        TBitmap32 bitmap;
        ASSERT_TRUE(CopyToBitmap32(image.get(), &bitmap));
        EXPECT_EQ(bitmap.Profile(), c.kept ? profile : QByteArray()) << c.path;
        ImagePtr back(CreateFromBitmap32(&bitmap));
        const FIICCPROFILE* carried = FreeImage_GetICCProfile(back.get());
        // An image without a profile reports a size of 0, which becomes an empty array, so both
        // outcomes can be compared in the same way.
        const QByteArray bytes = carried->size > 0
                                     ? QByteArray(static_cast<const char*>(carried->data),
                                                  static_cast<qsizetype>(carried->size))
                                     : QByteArray();
        EXPECT_EQ(bytes, c.kept ? profile : QByteArray()) << c.path;
    }
}

// Widths and heights differ in most of these, which shows up swapped dimensions. A single row or
// column tests the turn between bottom-up and top-down order at its limits.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest,
                         testing::Values(Size{1, 1}, Size{4, 3}, Size{5, 5}, Size{3, 4}, Size{7, 2},
                                         Size{1, 6}, Size{9, 1}));

// One pixel layout for MakeSource. The masks have a meaning for 16-bit images only and are 0 for
// the other depths. The palette field says how to fill the colour table, and None leaves it alone.
struct SourceCase {
    const char* name;
    int bpp;
    unsigned red, green, blue;
    enum { None, Colours, Greys } palette;
    // Transparency table entries (-1: none), and whether the image then says it is
    // transparent.
    int alphaEntries = -1;
    bool transparent = true;
};

// GoogleTest finds this overload by the argument's type and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

// A standard image of the case, w x h, with random pixels, palette and transparency table.
ImagePtr MakeSource(const SourceCase& c, int w, int h) {
    ImagePtr source(FreeImage_Allocate(w, h, c.bpp, c.red, c.green, c.blue));
    if (!source) {
        return nullptr;
    }
    // For a palette image these bytes are the indices. At each depth used with a palette every
    // index has an entry, so any random byte is valid: a 4-bit image has 16 entries for the values
    // 0 to 15.
    FillSamples(source.get(), Samples::Bytes);
    if (c.palette != SourceCase::None) {
        RGBQUAD* palette = FreeImage_GetPalette(source.get());
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(source.get()); ++i) {
            // Spreads the entries evenly from black to white: with 256 colours entry i is grey i,
            // with 16 colours entry 5 would be 5 * 255 / 15 = 85. It needs at least two colours,
            // which even a 1-bit image has.
            const auto grey =
                static_cast<BYTE>(i * 255 / (FreeImage_GetColorsUsed(source.get()) - 1));
            palette[i] = c.palette == SourceCase::Greys
                             ? RGBQUAD{grey, grey, grey, 0}
                             : RGBQUAD{static_cast<BYTE>(Random()()), static_cast<BYTE>(Random()()),
                                       static_cast<BYTE>(Random()()), 0};
        }
    }
    if (c.alphaEntries >= 0) {
        std::vector<BYTE> alpha(256);
        for (BYTE& a : alpha) {
            a = static_cast<BYTE>(Random()());
        }
        // A longer table first: the entries past the count stay in the image, unused.
        FreeImage_SetTransparencyTable(source.get(), alpha.data(), 256);
        // Shuffled so that the second table differs from the first. With 37 entries, indices 37 to
        // 255 still have random alpha behind them, and a copy that overlooks the count would pick
        // it up.
        std::shuffle(alpha.begin(), alpha.end(), Random());
        FreeImage_SetTransparencyTable(source.get(), alpha.data(), c.alphaEntries);
        // Comes after the tables, so that the case has the last word on the switch whatever
        // setting a table has done to it.
        FreeImage_SetTransparent(source.get(), c.transparent);
    }
    return source;
}

class StandardSourceTest : public BridgeTest,
                           public testing::WithParamInterface<std::tuple<SourceCase, Size>> {};

// Odd widths leave row padding and part-used bytes; wide rows take the vector loop, with a
// tail; the largest bitmap gets a mapping of its own.
TEST_P(StandardSourceTest, ArrivesUprightAsTheConversionGivesItWithoutATemporaryImage) {
    const auto& [c, size] = GetParam();
    ImagePtr source = MakeSource(c, size.width, size.height);
    ASSERT_TRUE(source);
    // FreeImage's own conversion is the reference. It makes an image, so it has to run before the
    // ledger is read below; otherwise the check for temporaries would count it.
    ImagePtr expected(FreeImage_ConvertTo32Bits(source.get()));
    ASSERT_TRUE(expected);
    const auto sourceBytes = RawBytes(source.get());
    const auto live = HandleLedger::Live();
    const int made = HandleLedger::Made();
    const int stray = HandleLedger::StrayReleases();

    ASSERT_TRUE(CopyToBitmap32(source.get(), &bitmap));

    EXPECT_EQ(HandleLedger::Made(), made) << "no temporary image";
    EXPECT_EQ(HandleLedger::Live(), live);
    EXPECT_EQ(HandleLedger::StrayReleases(), stray);
    EXPECT_EQ(bitmap.Width(), size.width);
    EXPECT_EQ(bitmap.Height(), size.height);
    EXPECT_EQ(Pixels(bitmap), Upright(expected.get()));
    EXPECT_EQ(RawBytes(source.get()), sourceBytes);
    // At least one notification is asked for, not exactly one, which leaves the copy free to
    // report a resize and new contents separately.
    EXPECT_GE(observer.changes, 1);
}

// Every layout meets every size. At 24 bits a width of 7 fills 21 bytes of a 24-byte row, and at 1
// bit it uses 7 bits of one byte. The largest size needs 1031 * 513 * 4 = 2115612 bytes as a
// bitmap, a little over 2 MiB. Names come out like Rgb24_7x5, since GoogleTest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StandardSourceTest,
    testing::Combine(
        testing::Values(SourceCase{"Palette1", 1, 0, 0, 0, SourceCase::Colours},
                        SourceCase{"Palette1Alpha", 1, 0, 0, 0, SourceCase::Colours, 1},
                        SourceCase{"Palette4", 4, 0, 0, 0, SourceCase::Colours},
                        SourceCase{"Palette4Alpha", 4, 0, 0, 0, SourceCase::Colours, 16},
                        SourceCase{"Palette8", 8, 0, 0, 0, SourceCase::Colours},
                        SourceCase{"Palette8Alpha", 8, 0, 0, 0, SourceCase::Colours, 256},
                        SourceCase{"Palette8AlphaForSome", 8, 0, 0, 0, SourceCase::Colours, 37},
                        SourceCase{"Palette8AlphaSwitchedOff", 8, 0, 0, 0, SourceCase::Colours, 256,
                                   false},
                        SourceCase{"Grey8", 8, 0, 0, 0, SourceCase::Greys},
                        SourceCase{"Rgb555", 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK,
                                   FI16_555_BLUE_MASK, SourceCase::None},
                        SourceCase{"Rgb565", 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK,
                                   FI16_565_BLUE_MASK, SourceCase::None},
                        SourceCase{"Rgb16WithoutMasks", 16, 0, 0, 0, SourceCase::None},
                        SourceCase{"Rgb24", 24, 0, 0, 0, SourceCase::None},
                        SourceCase{"Rgba32", 32, 0, 0, 0, SourceCase::None}),
        testing::Values(Size{1, 1}, Size{7, 5}, Size{53, 3}, Size{1031, 513})),
    [](const auto& info) {
        const Size size = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
               std::to_string(size.height);
    });

// A 16-bit layout given by its masks, with expected pixels worked out by hand, because FreeImage's
// conversion cannot serve as the reference for these.
struct MaskCase {
    const char* name;
    unsigned red, green, blue;
    std::vector<std::pair<WORD, TColor32>> pixels; // sample, and the pixel it gives
};

class OtherMasksTest : public BridgeTest, public testing::WithParamInterface<MaskCase> {};

// FreeImage reads every 16-bit layout but 5-6-5 as 5-5-5. Here each field of n bits widens
// to 8 as v * 255 / (2^n - 1), and a field without bits reads 0.
TEST_P(OtherMasksTest, EachFieldWidensToEightBits) {
    const MaskCase& c = GetParam();
    const int width = static_cast<int>(c.pixels.size());
    ImagePtr source(FreeImage_Allocate(width, 2, 16, c.red, c.green, c.blue));
    ASSERT_TRUE(source);
    for (int y = 0; y < 2; ++y) {
        auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(source.get(), y));
        for (int x = 0; x < width; ++x) {
            // The bottom row the other way round, to see it end up on top.
            line[x] = y == 0 ? c.pixels[static_cast<std::size_t>(width - 1 - x)].first
                             : c.pixels[static_cast<std::size_t>(x)].first;
        }
    }
    std::vector<TColor32> expected;
    for (const auto& [sample, pixel] : c.pixels) {
        expected.push_back(pixel);
    }
    expected.insert(expected.end(), expected.rbegin(), expected.rend());

    ASSERT_TRUE(CopyToBitmap32(source.get(), &bitmap));

    EXPECT_EQ(Pixels(bitmap), expected);
}

// Some samples test bits that no mask covers: 0xF000 in Rgb444 and 0xF800 in NoRed must give
// opaque black. In Rgb655 the sample 0x0200 has green 16 of 31, so 16 * 255 / 31 = 131, or 0x83.
// Alpha is 0xFF throughout, as these layouts have no alpha field.
INSTANTIATE_TEST_SUITE_P(
    Masks, OtherMasksTest,
    testing::Values(
        // 8 * 255 / 15 = 136, 4 * 255 / 15 = 68, 255 / 15 = 17
        MaskCase{"Rgb444",
                 0x0F00,
                 0x00F0,
                 0x000F,
                 {{0x0F00, 0xFFFF0000u},
                  {0x00F0, 0xFF00FF00u},
                  {0x000F, 0xFF0000FFu},
                  {0x0841, 0xFF884411u},
                  {0xF000, 0xFF000000u}}},
        // 16 * 255 / 31 = 131
        MaskCase{"Bgr555",
                 0x001F,
                 0x03E0,
                 0x7C00,
                 {{0x001F, 0xFFFF0000u}, {0x7C00, 0xFF0000FFu}, {0x0010, 0xFF830000u}}},
        // 32 * 255 / 63 = 129
        MaskCase{"Rgb655",
                 0xFC00,
                 0x03E0,
                 0x001F,
                 {{0x8000, 0xFF810000u}, {0x0200, 0xFF008300u}, {0xFFFF, 0xFFFFFFFFu}}},
        MaskCase{"NoRed", 0, 0x07E0, 0x001F, {{0xFFFF, 0xFF00FFFFu}, {0xF800, 0xFF000000u}}},
        // 0x0F (4 bits) and 0x7F0 (7 bits): 5 * 255 / 15 = 85, 64 * 255 / 127 = 128
        MaskCase{"Rgb474",
                 0xF000,
                 0x0FE0,
                 0x000F,
                 {{0x5000, 0xFF550000u}, {0x0800, 0xFF008000u}, {0x0005, 0xFF000055u}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row conversion called directly, without the copy around it, so that a failure points at the
// loop itself.
struct RowLoopCase {
    const char* name;
    int bpp;
    PixelRowLoops::TRowLoop loop; // null where the processor lacks the instructions
};

class RowLoopTest : public testing::TestWithParam<std::tuple<RowLoopCase, unsigned>> {};

// Each loop against FreeImage, on rows that start anywhere in a 16-byte block and end where
// their memory ends, so that the sanitizer build sees any access past it.
TEST_P(RowLoopTest, GivesWhatTheConversionGives) {
    const auto& [c, width] = GetParam();
    // Bgr24Vector() is called when the cases are built and may return null. Skipping keeps the
    // test visible in the results instead of letting it pass unrun.
    if (!c.loop) {
        GTEST_SKIP() << "this processor has no such loop";
    }
    ImagePtr image(FreeImage_Allocate(static_cast<int>(width), 1, c.bpp));
    ASSERT_TRUE(image);
    FillSamples(image.get(), Samples::Bytes);
    ImagePtr expected(FreeImage_ConvertTo32Bits(image.get()));
    ASSERT_TRUE(expected);
    // The exact length without FreeImage's row padding: 17 pixels of 24 bits take 51 bytes, where
    // the image's row has 52. Reading from the image itself would hide an access to that last
    // byte, hence the copy into a block of just this size.
    const std::size_t rowBytes = std::size_t{width} * static_cast<unsigned>(c.bpp) / 8;
    const BYTE* line = FreeImage_GetScanLine(image.get(), 0);
    const auto src = std::make_unique<BYTE[]>(rowBytes);
    std::copy(line, line + rowBytes, src.get());
    const auto* want = reinterpret_cast<const TColor32*>(FreeImage_GetScanLine(expected.get(), 0));

    // Offsets of 0 to 3 pixels move the start by 0, 4, 8 and 12 bytes. The vector ends with the
    // last pixel of the row, so there is no slack behind it.
    for (unsigned offset = 0; offset < 4; ++offset) {
        std::vector<TColor32> dst(offset + width, 0x12345678u);
        c.loop(src.get(), dst.data() + offset, width);
        EXPECT_EQ(std::vector<TColor32>(dst.begin() + offset, dst.end()),
                  std::vector<TColor32>(want, want + width))
            << "starting " << offset << " pixels into a block";
        // The pixels in front of the start must keep their fill value, which catches a loop that
        // rounds its start down to a block boundary.
        EXPECT_EQ(std::count(dst.begin(), dst.begin() + offset, 0x12345678u), offset);
    }
}

// The widths lie below, on and just above multiples of 16, so rows with no full group of 16
// pixels, with full groups only and with a remainder all occur; 1001 is 62 groups and 9 pixels.
INSTANTIATE_TEST_SUITE_P(
    Widths, RowLoopTest,
    testing::Combine(testing::Values(RowLoopCase{"Bgr24Plain", 24, PixelRowLoops::Bgr24Plain},
                                     RowLoopCase{"Bgr24Vector", 24, PixelRowLoops::Bgr24Vector()},
                                     RowLoopCase{"Bgra32Copy", 32, PixelRowLoops::Bgra32Copy}),
                     testing::Values(1u, 3u, 15u, 16u, 17u, 19u, 32u, 47u, 48u, 63u, 1001u)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               std::to_string(std::get<1>(info.param));
    });

// A sample type together with the kind of values FillSamples should write for it. Floating-point
// types need real numbers, while any byte pattern is a valid integer sample.
struct TypeCase {
    const char* name;
    FREE_IMAGE_TYPE type;
    Samples samples;
};

class NonStandardTypeTest : public BridgeTest, public testing::WithParamInterface<TypeCase> {};

// Such images arrive as the image pane shows them, never as raw samples; where no
// picture can be made, the bitmap keeps what it had.
TEST_P(NonStandardTypeTest, ArrivesAsShownOrLeavesTheBitmapAlone) {
    ImagePtr source(FreeImage_AllocateT(GetParam().type, 5, 3));
    ASSERT_TRUE(source);
    FillSamples(source.get(), GetParam().samples);
    // Decides which half of the test applies. If it gives null, the copy must fail as well;
    // otherwise its 32-bit conversion is the expected result. The test thus ties the copy to
    // CreateStandardImage and does not judge the picture itself.
    ImagePtr shown(CreateStandardImage(source.get()));
    ImagePtr expected;
    if (shown) {
        expected.reset(FreeImage_ConvertTo32Bits(shown.get()));
        ASSERT_TRUE(expected);
    }
    const auto sourceBytes = RawBytes(source.get());
    // Taken again because source, shown and expected are alive by now. Any image the copy makes on
    // the way must be gone when it returns, whether it succeeds or not.
    liveBefore = HandleLedger::Live();

    const bool copied = CopyToBitmap32(source.get(), &bitmap);

    ExpectNoHandleLeft();
    EXPECT_EQ(RawBytes(source.get()), sourceBytes);
    if (!expected) {
        EXPECT_FALSE(copied);
        ExpectUntouched();
        return;
    }
    ASSERT_TRUE(copied);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(Pixels(bitmap), Upright(expected.get()));
    EXPECT_GE(observer.changes, 1);
}

INSTANTIATE_TEST_SUITE_P(Types, NonStandardTypeTest,
                         testing::Values(TypeCase{"Uint16", FIT_UINT16, Samples::Bytes},
                                         TypeCase{"Int16", FIT_INT16, Samples::Bytes},
                                         TypeCase{"Uint32", FIT_UINT32, Samples::Bytes},
                                         TypeCase{"Int32", FIT_INT32, Samples::Bytes},
                                         TypeCase{"Float", FIT_FLOAT, Samples::Floats},
                                         TypeCase{"Double", FIT_DOUBLE, Samples::Doubles},
                                         TypeCase{"Complex", FIT_COMPLEX, Samples::Doubles},
                                         TypeCase{"Rgb16", FIT_RGB16, Samples::Bytes},
                                         TypeCase{"Rgba16", FIT_RGBA16, Samples::Bytes},
                                         TypeCase{"RgbFloat", FIT_RGBF, Samples::Floats},
                                         TypeCase{"RgbaFloat", FIT_RGBAF, Samples::Floats}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderOnlyCase {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
    FREE_IMAGE_FORMAT format;
    const char* file;
};

// Saves a 4 x 3 image of the case and loads it back without its pixels.
ImagePtr LoadWithoutPixels(const HeaderOnlyCase& c, const QTemporaryDir& dir) {
    // FreeImage takes the file name as a char string, so the path is turned into the local 8-bit
    // encoding and kept in a variable for as long as its pointer is used.
    const QByteArray path = dir.filePath(QString::fromLatin1(c.file)).toLocal8Bit();
    {
        // The inner block releases the full image before the file is loaded, so only the
        // header-only image is left for the caller.
        ImagePtr full(FreeImage_AllocateT(c.type, 4, 3, c.bpp));
        if (!full || !FreeImage_Save(c.format, full.get(), path.constData())) {
            return nullptr;
        }
    }
    ImagePtr headerOnly(FreeImage_Load(c.format, path.constData(), FIF_LOAD_NOPIXELS));
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot be
    // used in a function that returns one. Callers check the pointer themselves.
    EXPECT_FALSE(FreeImage_HasPixels(headerOnly.get()));
    EXPECT_EQ(FreeImage_GetImageType(headerOnly.get()), c.type);
    return headerOnly;
}

class HeaderOnlyTest : public BridgeTest, public testing::WithParamInterface<HeaderOnlyCase> {};

// An image loaded without its pixels cannot be copied.
TEST_P(HeaderOnlyTest, IsRefusedAndTheBitmapKeepsItsPixels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ImagePtr headerOnly = LoadWithoutPixels(GetParam(), dir);
    ASSERT_TRUE(headerOnly);
    liveBefore = HandleLedger::Live();

    EXPECT_FALSE(CopyToBitmap32(headerOnly.get(), &bitmap));

    ExpectUntouched();
    ExpectNoHandleLeft();
}

INSTANTIATE_TEST_SUITE_P(Images, HeaderOnlyTest,
                         testing::Values(HeaderOnlyCase{"Rgb24", FIT_BITMAP, 24, FIF_PNG, "a.png"},
                                         HeaderOnlyCase{"Rgba32", FIT_BITMAP, 32, FIF_PNG, "b.png"},
                                         HeaderOnlyCase{"Float", FIT_FLOAT, 32, FIF_PFM, "c.pfm"}),
                         [](const auto& info) { return std::string(info.param.name); });

// FreeImage's conversion of sample types reads pixels that such an image does not have.
TEST_F(BridgeTest, SamplesWithoutPixelsGiveNoDisplayImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ImagePtr headerOnly =
        LoadWithoutPixels(HeaderOnlyCase{"Float", FIT_FLOAT, 32, FIF_PFM, "depth.pfm"}, dir);
    ASSERT_TRUE(headerOnly);
    liveBefore = HandleLedger::Live();

    // Wrapping the result means that an image made against expectation is released at the end of
    // the statement, so the failure is reported here and not a second time as a leak.
    EXPECT_EQ(ImagePtr(CreateStandardImage(headerOnly.get())), nullptr);

    ExpectNoHandleLeft();
}

struct ConversionCase {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
    bool copies; // needs no image of FreeImage's on the way
};

// Runs the copy while FreeImage's image-making calls give null. That shows which sources depend on
// such a call, and that a failed one is noticed and not passed on as a picture.
class NoMemoryTest : public BridgeTest, public testing::WithParamInterface<ConversionCase> {};

// Standard layouts need no image of FreeImage's on the way. For the others, a conversion
// that gives no image is a failure: the bitmap keeps what it had.
TEST_P(NoMemoryTest, CopiesStraightOrLeavesTheBitmapAlone) {
    const ConversionCase& c = GetParam();
    ImagePtr source(FreeImage_AllocateT(c.type, 5, 3, c.bpp));
    ASSERT_TRUE(source);
    // Random bytes will do even for the floating-point types, since those cases must fail and
    // their pixels are compared with nothing.
    FillSamples(source.get(), Samples::Bytes);
    // Has to be made before the shortage begins, as the conversion would return null during it.
    // Cases that must fail have no expected pixels.
    ImagePtr expected(c.copies ? FreeImage_ConvertTo32Bits(source.get()) : nullptr);
    liveBefore = HandleLedger::Live();
    bool copied = false;
    {
        // The shortage is confined to this block, so it covers the copy alone and ends before the
        // checks; the result is kept in a variable declared outside.
        HandleLedger::OutOfMemory noMemory;
        copied = CopyToBitmap32(source.get(), &bitmap);
    }
    ExpectNoHandleLeft();
    if (!c.copies) {
        EXPECT_FALSE(copied);
        ExpectUntouched();
        return;
    }
    ASSERT_TRUE(copied);
    ASSERT_TRUE(expected);
    EXPECT_EQ(Pixels(bitmap), Upright(expected.get()));
}

INSTANTIATE_TEST_SUITE_P(Sources, NoMemoryTest,
                         testing::Values(ConversionCase{"Palette1", FIT_BITMAP, 1, true},
                                         ConversionCase{"Palette8", FIT_BITMAP, 8, true},
                                         ConversionCase{"Rgb16", FIT_BITMAP, 16, true},
                                         ConversionCase{"Rgb24", FIT_BITMAP, 24, true},
                                         ConversionCase{"Uint16", FIT_UINT16, 16, false},
                                         ConversionCase{"Float", FIT_FLOAT, 32, false},
                                         ConversionCase{"Rgb16Samples", FIT_RGB16, 48, false},
                                         ConversionCase{"RgbaFloat", FIT_RGBAF, 128, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bitmap's refusal comes before FreeImage makes a 32-bit copy of 4.5 GiB.
TEST_F(BridgeTest, ImageTooLargeForTheBitmapIsRefusedBeforeAnyConversion) {
    // One bit per pixel keeps the source small: 5000 bytes a row, 150 million bytes in all. At 4
    // bytes a pixel the same picture needs 4.8 billion bytes, which is the 4.5 GiB in the message.
    ImagePtr source(FreeImage_Allocate(40000, 30000, 1));
    ASSERT_TRUE(source);
    madeBefore = HandleLedger::Made();
    liveBefore = HandleLedger::Live();

    // This refusal is an exception, unlike the false returned for other sources. It is caught by
    // hand so that the text can be compared too, and ADD_FAILURE covers the case where nothing is
    // thrown.
    try {
        CopyToBitmap32(source.get(), &bitmap);
        ADD_FAILURE() << "the copy went ahead";
    } catch (const EBitmap32Error& e) {
        EXPECT_STREQ(e.what(), "Cannot hold a bitmap of 40000 x 30000 pixels (4.5 GiB)");
    }

    EXPECT_EQ(HandleLedger::Made(), madeBefore);
    ExpectUntouched();
    ExpectNoHandleLeft();
}

// Large pixels in huge pages where the kernel has them: a fresh bitmap and a new image
// then fault once for every 2 MiB they are written, not every 4 KiB.
TEST(BridgeMemory, LargeCopiesAreMadeInHugePages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps every block";
#endif
    // As 32-bit pixels this size takes 2048 * 1025 * 4 = 8396800 bytes, 8 KiB more than 8 MiB, so
    // each block spans several huge pages. Both directions are checked, and a failure prints the
    // flags of the mapping.
    ImagePtr source(FreeImage_Allocate(2048, 1025, 24));
    TBitmap32 large;
    ASSERT_TRUE(CopyToBitmap32(source.get(), &large));
    EXPECT_TRUE(AdvisedHugePages(large.Bits())) << MappingFlags(large.Bits());
    ImagePtr back(CreateFromBitmap32(&large));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(AdvisedHugePages(FreeImage_GetBits(back.get())))
        << MappingFlags(FreeImage_GetBits(back.get()));
}

TEST_F(BridgeTest, FailedAllocationGivesNoImage) {
    // Lasts to the end of the test, so nothing below may rely on making an image. The bitmap is
    // only read and must keep its pixels although the call fails.
    HandleLedger::OutOfMemory noMemory;
    EXPECT_EQ(CreateFromBitmap32(&bitmap), nullptr);
    EXPECT_EQ(Pixels(bitmap), before);
}

TEST_F(BridgeTest, MissingArgumentsGiveNothingAndAllocateNothing) {
    ImagePtr source(FreeImage_Allocate(2, 2, 32));
    madeBefore = HandleLedger::Made();
    liveBefore = HandleLedger::Live();

    EXPECT_FALSE(CopyToBitmap32(nullptr, &bitmap));
    EXPECT_FALSE(CopyToBitmap32(source.get(), nullptr));
    EXPECT_EQ(CreateFromBitmap32(nullptr), nullptr);
    // A bitmap with either side at 0 has no pixels, so there is no image to make. Both mixed sizes
    // are tried, because a check of one side alone would let the other through.
    for (const Size empty : {Size{0, 0}, Size{0, 4}, Size{4, 0}}) {
        TBitmap32 emptyBitmap;
        emptyBitmap.SetSize(empty.width, empty.height);
        EXPECT_EQ(CreateFromBitmap32(&emptyBitmap), nullptr);
    }

    ExpectUntouched();
    EXPECT_EQ(HandleLedger::Made(), madeBefore);
    ExpectNoHandleLeft();
}

// A copy told to stop (the window's Cancel) fails and leaves no image behind; one told to
// go on copies.
TEST_F(BridgeTest, AStopEndsACopyWithNothingMade) {
    ImagePtr source(FreeImage_Allocate(70, 130, 24));
    TBitmap32 copy;
    copy.SetSize(70, 130);
    madeBefore = HandleLedger::Made();
    liveBefore = HandleLedger::Live();
    // The flag is set before the calls begin, so the test does not depend on timing. Both
    // directions must report failure, one with false and the other with null.
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(CopyToBitmap32(source.get(), &bitmap, &stop));
    EXPECT_EQ(CreateFromBitmap32(&copy, &stop), nullptr);
    ExpectNoHandleLeft();

    // The same source with the flag at false must copy fully, so it is the flag's value that stops
    // a copy and not its presence. The bitmap is then 70 x 130, which is where the height of 130
    // below comes from.
    const std::atomic<bool> go{false};
    EXPECT_TRUE(CopyToBitmap32(source.get(), &bitmap, &go));
    const ImagePtr back(CreateFromBitmap32(&bitmap, &go));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FreeImage_GetHeight(back.get()), 130u);
}

class ReplaceTest : public BridgeTest, public testing::WithParamInterface<Size> {};

// Whatever the bitmap held before, a copy leaves exactly the source in it.
TEST_P(ReplaceTest, ReplacesSizeAndContents) {
    TBitmap32 sourceBitmap;
    sourceBitmap.SetSize(3, 2);
    FillRandom(sourceBitmap);
    ImagePtr source(CreateFromBitmap32(&sourceBitmap));
    ASSERT_TRUE(source);
    bitmap.SetSize(GetParam().width, GetParam().height);
    FillRandom(bitmap);
    const bool sameSize = GetParam().width == 3 && GetParam().height == 2;
    // The address is kept to see whether the pixels are written into the same memory. The counters
    // are cleared after the resize and fill just done, so that only the copy is counted.
    const TColor32* block = bitmap.Bits();
    observer.changes = observer.resizes = 0;

    ASSERT_TRUE(CopyToBitmap32(source.get(), &bitmap));

    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(Pixels(bitmap), Pixels(sourceBitmap));
    EXPECT_GE(observer.changes, 1);
    // Exactly one resize when the sizes differ: more would mean that the bitmap passed through
    // another size on the way, and observers would see it.
    EXPECT_EQ(observer.resizes, sameSize ? 0 : 1);
    if (sameSize) {
        EXPECT_EQ(bitmap.Bits(), block) << "a bitmap of the right size is reused";
    }
}

// Starts from an empty bitmap, the right size, a larger and a smaller one. The 2 x 3 case has the
// same six pixels in another shape, so comparing pixel counts instead of both sides would fail
// here.
INSTANTIATE_TEST_SUITE_P(Previous, ReplaceTest,
                         testing::Values(Size{0, 0}, Size{3, 2}, Size{2, 3}, Size{9, 9},
                                         Size{1, 1}));
