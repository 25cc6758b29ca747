// CMYK files come back as the RGB picture they were made from, converted by lcms2 in the
// decoder, whatever flags the caller gives; FreeImage's own loads do not, so nothing here
// expects the decoder to equal them.
#include "CmykConversion.h"
#include "DecoderOpen.h"
#include "FormatHooks.h"
#include "ImageTesting.h"
#include "TestNames.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string Fixture(const std::string& name) {
    return PIXMELD_COLOUR_FIXTURES "/" + name;
}

// Mean difference a channel, in 8-bit levels, between two images of the same size, each
// taken as 24-bit RGB.
double MeanDifference(FIBITMAP* a, FIBITMAP* b) {
    const TFreeImagePtr first(FreeImage_ConvertTo24Bits(a));
    const TFreeImagePtr second(FreeImage_ConvertTo24Bits(b));
    EXPECT_TRUE(first && second);
    if (!first || !second)
        return 255;
    const unsigned width = FreeImage_GetWidth(first.get());
    const unsigned height = FreeImage_GetHeight(first.get());
    EXPECT_EQ(width, FreeImage_GetWidth(second.get()));
    EXPECT_EQ(height, FreeImage_GetHeight(second.get()));
    if (width != FreeImage_GetWidth(second.get()) || height != FreeImage_GetHeight(second.get()))
        return 255;
    double sum = 0;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* p = FreeImage_GetScanLine(first.get(), y);
        const BYTE* q = FreeImage_GetScanLine(second.get(), y);
        for (unsigned i = 0; i < 3 * width; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (3.0 * width * height);
}

// The space of the profile an image carries; 0 for none lcms2 opens.
cmsColorSpaceSignature ProfileSpace(FIBITMAP* image) {
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(image);
    if (!icc || !icc->data || icc->size <= 0)
        return cmsColorSpaceSignature(0);
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc->data, static_cast<cmsUInt32Number>(icc->size));
    if (!profile)
        return cmsColorSpaceSignature(0);
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsCloseProfile(profile);
    return space;
}

struct TCmykCase {
    const char* file;
    FREE_IMAGE_FORMAT format;
    // What FreeImage's own load of a file of this kind gives.
    FREE_IMAGE_TYPE type;
    unsigned bpp;
    // Mean error a channel allowed against the RGB original, in 8-bit levels: a little above
    // what lcms2 gives. The PS CMYK profile's gamut misses the rose's reds, which costs 7
    // levels (ImageMagick's own conversion back gives the same), and JPEG 2 to 3 more. The
    // untagged files, through the SWOP profile, come back within 1.5 (TIFF) and 3 (JPEG), and
    // 10 off without black-point compensation. FreeImage's own arithmetic is off by 28 to 52
    // levels, and 149 on the tiled TIFF.
    double maxError;
};

// ImageMagick's built-in rose, converted to CMYK by ImageMagick with black-point
// compensation through an embedded profile (Ghostscript's PS CMYK), or through Ghostscript's
// SWOP profile and then left untagged, as the decoder assumes that one; one re-saved by Pillow
// (see tests/fixtures/colour/README).
const TCmykCase CmykCases[] = {
    {"rose-cmyk.jpg", FIF_JPEG, FIT_BITMAP, 24, 10.5},
    {"rose-cmyk-pillow.jpg", FIF_JPEG, FIT_BITMAP, 24, 10},
    {"rose-cmyk-untagged.jpg", FIF_JPEG, FIT_BITMAP, 24, 3.5},
    {"rose-cmyk.tif", FIF_TIFF, FIT_BITMAP, 24, 7.5},
    {"rose-cmyk-untagged.tif", FIF_TIFF, FIT_BITMAP, 24, 2},
    // FreeImage's own load gives CMYK numbers as RGBA here, with K as alpha; and with its
    // CMYK flag, cyan and yellow swapped.
    {"rose-cmyk-tiled.tif", FIF_TIFF, FIT_BITMAP, 24, 7.5},
    {"rose-cmyk-16.tif", FIF_TIFF, FIT_RGB16, 48, 7.5},
    {"rose-cmyk.psd", FIF_PSD, FIT_BITMAP, 24, 7.5},
};

class DecoderCmyk : public testing::TestWithParam<TCmykCase> {};

TEST_P(DecoderCmyk, ComesBackAsTheRgbOriginalWithAnRgbProfile) {
    const TCmykCase& c = GetParam();
    const std::string path = Fixture(c.file);
    const TFreeImagePtr original(FreeImage_Load(FIF_PNG, Fixture("rose.png").c_str(), 0));
    ASSERT_TRUE(original);

    // Asked for, the caller's flags cannot turn the conversion off, not even the format's
    // CMYK flag.
    for (const int flags : {0, FormatHooks(c.format).cmykLoadFlag}) {
        SCOPED_TRACE(flags);
        const TDecodeResult result =
            DecodeFile(path, TLoadRequest{.flags = flags, .asks = AskManagedCmyk});
        ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
        EXPECT_EQ(result.outcome.facts.bits, uint32_t{FactFromCmyk});
        FIBITMAP* image = result.image.get();
        EXPECT_EQ(FreeImage_GetImageType(image), c.type);
        EXPECT_EQ(FreeImage_GetBPP(image), c.bpp);
        EXPECT_EQ(FreeImage_GetColorType(image), FIC_RGB);
        EXPECT_EQ(ProfileSpace(image), cmsSigRgbData);
        const double error = MeanDifference(original.get(), image);
        RecordProperty("meanError", std::to_string(error));
        EXPECT_LT(error, c.maxError);
    }

    // FreeImage's own conversion is far enough off that the bound tells the two apart; not
    // asked for, the decoder gives that.
    const TFreeImagePtr naive(FreeImage_Load(c.format, path.c_str(), 0));
    ASSERT_TRUE(naive);
    const TDecodeResult plain = DecodeFile(path);
    ASSERT_EQ(plain.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(plain.outcome.facts.bits, 0u);
    EXPECT_EQ(MeanDifference(naive.get(), plain.image.get()), 0.0);
    const double naiveError = MeanDifference(original.get(), naive.get());
    RecordProperty("naiveMeanError", std::to_string(naiveError));
    EXPECT_GT(naiveError, 2 * c.maxError);
}

INSTANTIATE_TEST_SUITE_P(, DecoderCmyk, testing::ValuesIn(CmykCases),
                         [](const auto& info) { return TestNameOf(info.param.file); });

struct TAlphaCase {
    const char* file;
    // What the conversion gives: with the file's alpha, or without where it has none.
    FREE_IMAGE_TYPE type;
    unsigned bpp;
    bool transparent;
    // Mean error a channel allowed against the RGB original, as above: the crop is of the
    // rose's reds, most of them out of the PS CMYK profile's gamut, which costs 11 levels.
    double maxError;
};

// The rose cut to 32x24 with a transparent hole of 12x8 at 10,8 (see
// tests/fixtures/colour/README): as CMYK and alpha by ImageMagick, saved again by psd-tools,
// and one whose fifth channel its count of layers says is no transparency.
const TAlphaCase AlphaCases[] = {
    {"rose-cmyk-alpha.psd", FIT_BITMAP, 32, true, 2},
    {"rose-cmyk-alpha-raw.psd", FIT_BITMAP, 32, true, 2},
    {"rose-cmyk-alpha.psb", FIT_BITMAP, 32, true, 2},
    {"rose-cmyk-alpha-16.psd", FIT_RGBA16, 64, true, 12},
    {"rose-cmyk-alpha-16-lr16.psd", FIT_RGBA16, 64, true, 12},
    {"rose-cmyk-selection.psd", FIT_BITMAP, 24, false, 2},
};

bool InHole(unsigned x, unsigned yFromTop) {
    return x >= 10 && x <= 21 && yFromTop >= 8 && yFromTop <= 15;
}

class DecoderCmykAlpha : public testing::TestWithParam<TAlphaCase> {};

TEST_P(DecoderCmykAlpha, KeepsTheHoleAndConvertsTheRest) {
    const TAlphaCase& c = GetParam();
    const std::string path = Fixture(c.file);
    const TFreeImagePtr rose(FreeImage_Load(FIF_PNG, Fixture("rose.png").c_str(), 0));
    ASSERT_TRUE(rose);
    const TFreeImagePtr original(FreeImage_Copy(rose.get(), 19, 11, 51, 35));
    ASSERT_TRUE(original);

    const TDecodeResult result = DecodeFile(path, TLoadRequest{.asks = AskManagedCmyk});
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(result.outcome.facts.bits, uint32_t{FactFromCmyk});
    FIBITMAP* image = result.image.get();
    ASSERT_EQ(FreeImage_GetImageType(image), c.type);
    ASSERT_EQ(FreeImage_GetBPP(image), c.bpp);
    EXPECT_EQ(FreeImage_GetColorType(image), c.transparent ? FIC_RGBALPHA : FIC_RGB);
    EXPECT_EQ(ProfileSpace(image), cmsSigRgbData);
    const double error = MeanDifference(original.get(), image);
    RecordProperty("meanError", std::to_string(error));
    EXPECT_LT(error, c.maxError);
    if (c.transparent) {
        const TFreeImagePtr standard(c.type == FIT_BITMAP ? nullptr
                                                          : FreeImage_ConvertToStandardType(image));
        const TFreeImagePtr colours(FreeImage_ConvertTo32Bits(standard ? standard.get() : image));
        ASSERT_TRUE(colours);
        const unsigned height = FreeImage_GetHeight(colours.get());
        unsigned wrong = 0;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < FreeImage_GetWidth(colours.get()); ++x) {
                RGBQUAD pixel{};
                FreeImage_GetPixelColor(colours.get(), x, height - 1 - y, &pixel);
                wrong += pixel.rgbReserved != (InHole(x, y) ? 0 : 255);
            }
        EXPECT_EQ(wrong, 0u) << "pixels whose alpha is not the hole's";
    }

    // Not asked for, the decoder gives FreeImage's own load, without the alpha.
    const TFreeImagePtr plain(FreeImage_Load(FIF_PSD, path.c_str(), 0));
    ASSERT_TRUE(plain);
    const TDecodeResult unasked = DecodeFile(path);
    ASSERT_EQ(unasked.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(unasked.outcome.facts.bits, 0u);
    ExpectSameImage(plain.get(), unasked.image.get());
}

INSTANTIATE_TEST_SUITE_P(, DecoderCmykAlpha, testing::ValuesIn(AlphaCases),
                         [](const auto& info) { return TestNameOf(info.param.file); });

TEST(CmykConversion, OtherImagesTravelUntouched) {
    const TDecodeResult result = DecodeFile(Fixture("green-swapped.jpg"));
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(result.outcome.facts.bits, 0u);
}

// Without a profile of the file's own or a standard one, the conversion is FreeImage's: the
// same pixels its loaders give, and still an RGB image with no CMYK profile.
TEST(CmykConversion, WithoutAnyProfileDoesWhatFreeImageDoes) {
    // The standard profile back for the tests after this one, whatever fails here.
    struct TStandardBack {
        ~TStandardBack() { LoadStandardCmykProfile(); }
    } back;
    EXPECT_FALSE(LoadStandardCmykProfile("/nonexistent/cmyk.icc"));
    for (const char* name : {"rose-cmyk-untagged.jpg", "rose-cmyk-untagged.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = Fixture(name);
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str());
        const TFreeImagePtr expected(FreeImage_Load(format, path.c_str(), 0));
        TFreeImagePtr image(FreeImage_Load(format, path.c_str(), FormatHooks(format).cmykLoadFlag));
        ASSERT_TRUE(expected && image);
        ASSERT_EQ(FreeImage_GetColorType(image.get()), FIC_CMYK);
        EXPECT_TRUE(ConvertCmykToRgb(image));
        ASSERT_TRUE(image);
        EXPECT_EQ(MeanDifference(expected.get(), image.get()), 0.0);
        EXPECT_EQ(ProfileSpace(image.get()), cmsSigRgbData);
    }
    // With an alpha, that alpha too, where FreeImage's own load is opaque.
    const std::string path = Fixture("rose-cmyk-alpha.psd");
    const TFreeImagePtr expected(FreeImage_Load(FIF_PSD, path.c_str(), 0));
    TFreeImagePtr image(FreeImage_Load(FIF_PSD, path.c_str(), PSD_CMYK));
    ASSERT_TRUE(expected && image);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const TFileBytes file(fd, std::filesystem::file_size(path));
    const TFreeImagePtr alpha(FormatHooks(FIF_PSD).cmykAlpha(image.get(), file));
    const TCmykReading reading = PrepareCmykReading(FIF_PSD, file);
    close(fd);
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(ConvertCmykToRgb(image, reading, alpha.get()));
    ASSERT_TRUE(image);
    EXPECT_EQ(FreeImage_GetBPP(image.get()), 32u);
    EXPECT_EQ(MeanDifference(expected.get(), image.get()), 0.0);
    RGBQUAD inHole{}, beside{};
    FreeImage_GetPixelColor(image.get(), 12, 23 - 10, &inHole);
    FreeImage_GetPixelColor(image.get(), 9, 23 - 8, &beside);
    EXPECT_EQ(inHole.rgbReserved, 0);
    EXPECT_EQ(beside.rgbReserved, 255);
    EXPECT_TRUE(LoadStandardCmykProfile());
}

} // namespace
