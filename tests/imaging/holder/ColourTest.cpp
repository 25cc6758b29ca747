#include "FreeBitmap.h"
#include "HolderTesting.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <lcms2.h>

#include <string>

namespace {

const QSize kSurface(23, 17);
const TRect kRect{2, 1, 21, 16};

QByteArray ReadProfile(const char* path) {
    QFile file(QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

const char* const kSwapped = PIXMELD_ICC_DIR "/colord/SwappedRedAndGreen.icc";

std::string Fixture(const std::string& name) {
    return std::string(PIXMELD_COLOUR_FIXTURES "/") + name;
}

QImage Paint(TFreeWinBitmap& holder, const QByteArray& display = {}) {
    QImage surface(kSurface, QImage::Format_RGB32);
    surface.fill(Qt::black);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::blue);
    dc.SetDisplayProfile(display);
    holder.Draw(&dc, kRect);
    painter.end();
    return surface;
}

QRgb Centre(const QImage& surface) {
    return surface.pixel((kRect.left + kRect.right) / 2, (kRect.top + kRect.bottom) / 2);
}

// Pure green in the stored numbers, which the swapping profile means as red.
void ExpectDrawnRed(QRgb pixel) {
    EXPECT_GT(qRed(pixel), 200);
    EXPECT_LT(qGreen(pixel), 60);
    EXPECT_LT(qBlue(pixel), 60);
}

void ExpectDrawnGreen(QRgb pixel) {
    EXPECT_LT(qRed(pixel), 60);
    EXPECT_GT(qGreen(pixel), 200);
    EXPECT_LT(qBlue(pixel), 60);
}

// A busy 24-bit picture, so that any change of any channel shows.
Image Busy() {
    Image image(FreeImage_Allocate(37, 29, 24));
    for (unsigned y = 0; y < 29; ++y) {
        BYTE* line = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
        for (unsigned i = 0; i < 37 * 3; ++i) {
            line[i] = static_cast<BYTE>(i * 7 + y * 13);
        }
    }
    return image;
}

class ProfileAppliedTest : public LedgerTestWithParam<const char*> {};

TEST_P(ProfileAppliedTest, GreenTaggedWithTheSwappingProfileIsDrawnRed) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(Fixture(GetParam())));
    ASSERT_FALSE(ProfileBytes(holder.Image()).isEmpty()) << "the profile did not arrive";
    ExpectDrawnRed(Centre(Paint(holder)));
    // And again from what is kept.
    ExpectDrawnRed(Centre(Paint(holder)));
}

// PNG's iCCP chunk is read by the decoder itself: Debian's FreeImage does not read it.
INSTANTIATE_TEST_SUITE_P(Formats, ProfileAppliedTest,
                         ::testing::Values("green-swapped.jpg", "green-swapped.tif",
                                           "green-swapped.webp", "green-swapped.png"));

class CountsAsSrgbTest : public LedgerTestWithParam<const char*> {};

// Profiles that lcms2 maps onto its own sRGB within a level: the pane draws the stored pixels
// as it does for an image without a profile, bit for bit.
TEST_P(CountsAsSrgbTest, DrawsTheStoredPixelsUnchanged) {
    const QByteArray profile = ReadProfile(GetParam());
    EXPECT_TRUE(CountsAsSrgb(profile));
    TFreeWinBitmap plain;
    plain.ReplaceImage(Busy().release());
    TFreeWinBitmap tagged;
    Image image = Busy();
    FreeImage_CreateICCProfile(image.get(), const_cast<char*>(profile.constData()),
                               static_cast<long>(profile.size()));
    tagged.ReplaceImage(image.release());
    EXPECT_EQ(Paint(tagged), Paint(plain));
    EXPECT_EQ(Paint(tagged, profile), Paint(plain));
}

INSTANTIATE_TEST_SUITE_P(Profiles, CountsAsSrgbTest,
                         ::testing::Values(PIXMELD_ICC_DIR "/colord/sRGB.icc",
                                           PIXMELD_ICC_DIR "/sRGB.icc"));

TEST(ProfileTest, WideGamutAndSwappedProfilesDoNotCountAsSrgb) {
    for (const char* path : {PIXMELD_ICC_DIR "/colord/AdobeRGB1998.icc",
                             PIXMELD_ICC_DIR "/colord/ProPhotoRGB.icc", kSwapped}) {
        EXPECT_FALSE(CountsAsSrgb(ReadProfile(path))) << path;
    }
    EXPECT_FALSE(CountsAsSrgb(QByteArray("not a profile")));
}

// An sRGB profile written by lcms2 under the given description.
QByteArray NamedProfile(const wchar_t* name) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetWide(description, "en", "US", name);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST(ProfileTest, NamesAreCleanedOfWhatCouldFakeOtherText) {
    struct Case {
        const wchar_t* stored;
        QString shown;
    };
    const Case cases[] = {
        {L"U.S. Web Coated (SWOP) v2", QStringLiteral("U.S. Web Coated (SWOP) v2")},
        // Line breaks, tabs and a right-to-left override, which would turn the rest around.
        {L"Evil\u202Egpj.exe\nsecond line\tend", QStringLiteral("Evilgpj.exe second line end")},
        {L"  \x01\x1b[31m  ", QStringLiteral("[31m")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileName(NamedProfile(c.stored)), c.shown);
    }
    const QString longest = ProfileName(NamedProfile(std::wstring(500, L'x').c_str()));
    EXPECT_EQ(longest.size(), 64);
    EXPECT_TRUE(longest.endsWith(QChar(0x2026)));
    EXPECT_EQ(ProfileName(ReadProfile(PIXMELD_ICC_DIR "/colord/AdobeRGB1998.icc")),
              QStringLiteral("Compatible with Adobe RGB (1998)"));
    EXPECT_EQ(ProfileName(QByteArray("not a profile")), QString());
}

class DisplayProfileTest : public LedgerTest {};

// The display's profile is part of what a kept conversion was made for.
TEST_F(DisplayProfileTest, UntaggedGreenFollowsTheDisplaysProfile) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(Fixture("green.png")));
    const QImage plain = Paint(holder);
    ExpectDrawnGreen(Centre(plain));
    // Drawn through a display that swaps red and green, green must be sent as red.
    ExpectDrawnRed(Centre(Paint(holder, ReadProfile(kSwapped))));
    EXPECT_EQ(Paint(holder), plain);
}

TEST_F(DisplayProfileTest, ConvertedDrawingKeepsThePlacementAndTheBackgroundOutside) {
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(Fixture("green-swapped.tif")));
    const QImage surface = Paint(holder);
    for (int y = 0; y < kSurface.height(); ++y) {
        for (int x = 0; x < kSurface.width(); ++x) {
            const bool inside =
                x >= kRect.left && x < kRect.right && y >= kRect.top && y < kRect.bottom;
            if (inside) {
                ExpectDrawnRed(surface.pixel(x, y));
            } else {
                ASSERT_EQ(surface.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
            }
        }
    }
}

// FreeImage turns a CMYK file into RGB pixels and leaves the CMYK profile on them.
TEST_F(DisplayProfileTest, ProfileOfAnotherColourSpaceIsDroppedOnLoad) {
    Folder folder;
    const QByteArray cmyk = ReadProfile(PIXMELD_CMYK_PROFILE);
    ASSERT_EQ(ProfileSpace(cmyk), TProfileSpace::Cmyk);
    Image image = Busy();
    FreeImage_CreateICCProfile(image.get(), const_cast<char*>(cmyk.constData()),
                               static_cast<long>(cmyk.size()));
    const std::string path = folder.Path("cmyk-profile-on-rgb.tif");
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), path.c_str(), 0));
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(path));
    EXPECT_TRUE(ProfileBytes(holder.Image()).isEmpty());
    EXPECT_TRUE(holder.SaveToFile(folder.Path("saved.png")));
}

class CmykLoadTest : public LedgerTestWithParam<const char*> {};

// Asked for, the pixels are converted to RGB as the file is read, so the profile held is RGB
// too: never the file's CMYK one on RGB pixels.
TEST_P(CmykLoadTest, HoldsRgbPixelsWithAnRgbProfile) {
    TFreeWinBitmap holder;
    const TLoadRequest managed{.asks = AskManagedCmyk};
    ASSERT_TRUE(holder.LoadFromFile(Fixture(GetParam()), managed));
    EXPECT_TRUE(holder.LastLoadOutcome().facts.Has(FactFromCmyk));
    EXPECT_EQ(FreeImage_GetColorType(holder.Image()), FIC_RGB);
    EXPECT_EQ(ProfileSpace(ProfileBytes(holder.Image())), TProfileSpace::Rgb);
    ASSERT_TRUE(holder.LoadFromFile(Fixture("green-swapped.jpg"), managed));
    EXPECT_FALSE(holder.LastLoadOutcome().facts.Has(FactFromCmyk));
}

INSTANTIATE_TEST_SUITE_P(Files, CmykLoadTest,
                         ::testing::Values("rose-cmyk.jpg", "rose-cmyk-untagged.jpg",
                                           "rose-cmyk.tif", "rose-cmyk.psd"));

class SaveProfileTest : public LedgerTestWithParam<const char*> {};

// Every format that can hold a profile gets the image's; PNG's is read back by the decoder, as
// Debian's FreeImage does not read it.
TEST_P(SaveProfileTest, TheSavedFileKeepsTheProfile) {
    Folder folder;
    TFreeWinBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(Fixture("green-swapped.jpg")));
    const QByteArray profile = ReadProfile(kSwapped);
    ASSERT_EQ(ProfileBytes(holder.Image()), profile);
    const std::string path = folder.Path(std::string("saved.") + GetParam());
    ASSERT_TRUE(holder.SaveToFile(path));
    if (std::string(GetParam()) == "png") {
        TFreeWinBitmap reopened;
        ASSERT_TRUE(reopened.LoadFromFile(path));
        EXPECT_EQ(ProfileBytes(reopened.Image()), profile);
        return;
    }
    Image saved(FreeImage_Load(FreeImage_GetFIFFromFilename(path.c_str()), path.c_str(), 0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(ProfileBytes(saved.get()), profile);
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveProfileTest, ::testing::Values("tif", "jpg", "webp", "png"));

} // namespace
