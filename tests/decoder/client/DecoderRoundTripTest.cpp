// Files of every image type and layout, written by FreeImage and read back through the
// decoder process: the image must equal an in-process FreeImage_Load of the same file in
// every field, and save to the same bytes. FreeImage writes no CMYK files, and the decoder
// converts CMYK files where FreeImage does not (DecoderCmykTest), so none is here.
#include "DecoderOpen.h"
#include "ImageTesting.h"
#include "ProfileCheck.h"

#include <gtest/gtest.h>

namespace {

enum TExtra : unsigned {
    None = 0,
    Transparency = 1 << 0,
    Background = 1 << 1,
    Icc = 1 << 2,
    Comments = 1 << 3,
    Exif = 1 << 4,
    Iptc = 1 << 5,
    Xmp = 1 << 6,
    Resolution = 1 << 7,
    Thumbnail = 1 << 8,
    GreyPalette = 1 << 9,
    // 64 x 64 instead of 37 x 23, for writers that refuse small or oblong images.
    Square = 1 << 10,
    // 1536 x 1024: large blocks travel by other ways than small ones.
    Large = 1 << 11,
};

struct TRoundTripCase {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
    unsigned masks[3];
    FREE_IMAGE_FORMAT fileFormat;
    int saveFlags;
    // Both loads are saved in this format and must give the same bytes.
    FREE_IMAGE_FORMAT compareFormat;
    unsigned extras;
    // What must come back from the file, so that the comparison is not an empty one.
    unsigned survives;
};

void PrintTo(const TRoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

TFreeImagePtr MakeCaseImage(const TRoundTripCase& c) {
    const int width = (c.extras & Large) ? 1536 : (c.extras & Square) ? 64 : 37;
    const int height = (c.extras & Large) ? 1024 : (c.extras & Square) ? 64 : 23;
    TFreeImagePtr image =
        MakeImage(c.type, width, height, c.bpp, c.masks[0], c.masks[1], c.masks[2]);
    FIBITMAP* dib = image.get();
    if (c.extras & GreyPalette)
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib); ++i) {
            const auto level = static_cast<BYTE>(i * 255 / (FreeImage_GetColorsUsed(dib) - 1));
            FreeImage_GetPalette(dib)[i] = RGBQUAD{level, level, level, 0};
        }
    if (c.extras & Transparency) {
        BYTE table[16];
        for (int i = 0; i < 16; ++i)
            table[i] = static_cast<BYTE>(255 - i * 17);
        FreeImage_SetTransparencyTable(dib, table, std::min(16, 1 << std::min(c.bpp, 4)));
    }
    if (c.extras & Background) {
        RGBQUAD colour{40, 80, 120, 0};
        FreeImage_SetBackgroundColor(dib, &colour);
    }
    if (c.extras & Icc)
        AddIccProfile(dib);
    if (c.extras & Comments)
        AddTextTag(dib, FIMD_COMMENTS, "Comment", "written by the decoder tests");
    if (c.extras & Exif) {
        AddAsciiTag(dib, FIMD_EXIF_MAIN, "Artist", 0x013B, "Decoder Tests");
        AddAsciiTag(dib, FIMD_EXIF_MAIN, "Software", 0x0131, "pixmeld");
        AddAsciiTag(dib, FIMD_EXIF_MAIN, "ImageDescription", 0x010E, "a test pattern");
    }
    if (c.extras & Iptc)
        AddTextTag(dib, FIMD_IPTC, "Caption-Abstract", "test pattern");
    if (c.extras & Xmp)
        AddTextTag(dib, FIMD_XMP, "XMLPacket",
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                   "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>");
    if (c.extras & Resolution) {
        FreeImage_SetDotsPerMeterX(dib, 3937);
        FreeImage_SetDotsPerMeterY(dib, 5906);
    }
    if (c.extras & Thumbnail) {
        TFreeImagePtr thumbnail = MakeImage(FIT_BITMAP, 16, 11, 24);
        FreeImage_SetThumbnail(dib, thumbnail.get());
    }
    return image;
}

// Fails for each extra the loaded image lacks.
void ExpectSurvivors(FIBITMAP* image, unsigned survives) {
    if (survives & Transparency) {
        EXPECT_GT(FreeImage_GetTransparencyCount(image), 0u) << "transparency";
    }
    if (survives & Background) {
        EXPECT_TRUE(FreeImage_HasBackgroundColor(image)) << "background";
    }
    if (survives & Icc) {
        EXPECT_GT(FreeImage_GetICCProfile(image)->size, 0u) << "ICC profile";
    }
    if (survives & Comments) {
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_COMMENTS, image), 0u) << "comments";
    }
    if (survives & Exif) {
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, image), 0u) << "Exif";
    }
    if (survives & Iptc) {
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_IPTC, image), 0u) << "IPTC";
    }
    if (survives & Xmp) {
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_XMP, image), 0u) << "XMP";
    }
    if (survives & Resolution) {
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(image), 3937u) << "resolution";
    }
    if (survives & Thumbnail) {
        EXPECT_NE(FreeImage_GetThumbnail(image), nullptr) << "thumbnail";
    }
}

std::string Extension(FREE_IMAGE_FORMAT format) {
    const std::string list = FreeImage_GetFIFExtensionList(format);
    return list.substr(0, list.find(','));
}

class DecoderRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(DecoderRoundTrip, MatchesInProcessLoadAndSavesTheSameBytes) {
    const TRoundTripCase& c = GetParam();
    TTempDir dir;
    const TFreeImagePtr source = MakeCaseImage(c);
    ASSERT_TRUE(source);
    const std::string path = dir.File("image." + Extension(c.fileFormat));
    ASSERT_TRUE(SaveImage(source.get(), c.fileFormat, path, c.saveFlags));

    // What LoadFromFile does in process: content first, then the extension.
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path.c_str());
    const TFreeImagePtr local(FreeImage_Load(format, path.c_str(), 0));
    ASSERT_TRUE(local);
    // The decoder hands on the profile as lcms2 writes it.
    CanonicaliseProfile(local.get());
    ExpectSurvivors(local.get(), c.survives);

    const TDecodeResult remote = DecodeFile(path);
    ASSERT_EQ(remote.outcome.status, TLoadStatus::Loaded)
        << "decoder ended " << static_cast<int>(remote.end) << ", exit " << remote.exitCode
        << ", signal " << remote.signal;
    EXPECT_EQ(remote.outcome.facts.format, format);
    ExpectSameImage(local.get(), remote.image.get());

    const std::vector<std::byte> expected = SavedBytes(local.get(), c.compareFormat, 0, dir);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(expected == SavedBytes(remote.image.get(), c.compareFormat, 0, dir));
}

constexpr unsigned M555[3] = {FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK};
constexpr unsigned M565[3] = {FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK};
// FreeImage writes an ICC profile into PNG files, but libpng does not read this one back;
// TIFF, JPEG, PSD and WebP keep it.
constexpr unsigned PaletteExtras = Transparency | Background | Comments | Xmp | Resolution;
constexpr unsigned PngExtras = Comments | Xmp | Resolution;
// FreeImage reads a TIFF's IPTC block past its end, so that two loads of one file may
// disagree; IPTC travels in the JPEG case.
constexpr unsigned TiffExtras = Icc | Exif | Xmp | Resolution;
// FreeImage's TIFF writer keeps no Exif tags.
constexpr unsigned TiffKept = Icc | Xmp | Resolution;

#define NO_MASKS                                                                                   \
    { 0, 0, 0 }
#define MASKS(m)                                                                                   \
    { m[0], m[1], m[2] }

const TRoundTripCase Cases[] = {
    // Palettised, with transparency table and background colour.
    {"Bitmap1Png", FIT_BITMAP, 1, NO_MASKS, FIF_PNG, 0, FIF_PNG, PaletteExtras, PaletteExtras},
    {"Bitmap4Png", FIT_BITMAP, 4, NO_MASKS, FIF_PNG, 0, FIF_PNG, PaletteExtras, PaletteExtras},
    {"Bitmap8Png", FIT_BITMAP, 8, NO_MASKS, FIF_PNG, 0, FIF_PNG, PaletteExtras, PaletteExtras},
    {"Bitmap8Gif", FIT_BITMAP, 8, NO_MASKS, FIF_GIF, 0, FIF_GIF, Transparency | Comments,
     Transparency | Comments},
    {"Bitmap4Tiff", FIT_BITMAP, 4, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    // 16-bit with both standard layouts.
    {"Bitmap16x555Bmp", FIT_BITMAP, 16, MASKS(M555), FIF_BMP, 0, FIF_BMP, Resolution, Resolution},
    {"Bitmap16x565Bmp", FIT_BITMAP, 16, MASKS(M565), FIF_BMP, 0, FIF_BMP, Resolution, Resolution},
    {"Bitmap24Tiff", FIT_BITMAP, 24, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"Bitmap24JpegWithThumbnail", FIT_BITMAP, 24, NO_MASKS, FIF_JPEG, 0, FIF_TIFF,
     Icc | Comments | Iptc | Xmp | Resolution | Thumbnail,
     Icc | Comments | Iptc | Xmp | Resolution | Thumbnail},
    {"LargeBitmap24JpegWithThumbnail", FIT_BITMAP, 24, NO_MASKS, FIF_JPEG, 0, FIF_TIFF,
     Large | Icc | Thumbnail, Icc | Thumbnail},
    {"Bitmap32Png", FIT_BITMAP, 32, NO_MASKS, FIF_PNG, 0, FIF_PNG, PngExtras, PngExtras},
    {"Bitmap32Tiff", FIT_BITMAP, 32, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    // Every other image type.
    {"UInt16Tiff", FIT_UINT16, 16, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"Int16Tiff", FIT_INT16, 16, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"UInt32Tiff", FIT_UINT32, 32, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"Int32Tiff", FIT_INT32, 32, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"FloatTiff", FIT_FLOAT, 32, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"DoubleTiff", FIT_DOUBLE, 64, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"ComplexTiff", FIT_COMPLEX, 128, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"Rgb16Tiff", FIT_RGB16, 48, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"Rgba16Tiff", FIT_RGBA16, 64, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"RgbfTiff", FIT_RGBF, 96, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"RgbafTiff", FIT_RGBAF, 128, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, TiffExtras, TiffKept},
    {"LargeRgbafTiff", FIT_RGBAF, 128, NO_MASKS, FIF_TIFF, 0, FIF_TIFF, Large | Resolution,
     Resolution},
    {"UInt16Png", FIT_UINT16, 16, NO_MASKS, FIF_PNG, 0, FIF_PNG, PngExtras, PngExtras},
    {"Rgb16Png", FIT_RGB16, 48, NO_MASKS, FIF_PNG, 0, FIF_PNG, PngExtras, PngExtras},
    {"Rgba16Png", FIT_RGBA16, 64, NO_MASKS, FIF_PNG, 0, FIF_PNG, PngExtras, PngExtras},
    {"FloatPfm", FIT_FLOAT, 32, NO_MASKS, FIF_PFM, 0, FIF_PFM, None, None},
    {"RgbfPfm", FIT_RGBF, 96, NO_MASKS, FIF_PFM, 0, FIF_PFM, None, None},
    {"FloatExr", FIT_FLOAT, 32, NO_MASKS, FIF_EXR, 0, FIF_EXR, None, None},
    {"RgbafExr", FIT_RGBAF, 128, NO_MASKS, FIF_EXR, 0, FIF_EXR, None, None},
    {"RgbfHdr", FIT_RGBF, 96, NO_MASKS, FIF_HDR, 0, FIF_HDR, None, None},
    // Every other format FreeImage writes, each through its own loader. (This FreeImage
    // cannot write JPEG-XR.)
    {"Bitmap32Ico", FIT_BITMAP, 32, NO_MASKS, FIF_ICO, 0, FIF_ICO, Square, None},
    {"Bitmap24Jng", FIT_BITMAP, 24, NO_MASKS, FIF_JNG, 0, FIF_TIFF, None, None},
    {"Bitmap1Pbm", FIT_BITMAP, 1, NO_MASKS, FIF_PBM, 0, FIF_PBM, GreyPalette, None},
    {"Bitmap1PbmRaw", FIT_BITMAP, 1, NO_MASKS, FIF_PBMRAW, 0, FIF_PBMRAW, GreyPalette, None},
    {"Bitmap8Pgm", FIT_BITMAP, 8, NO_MASKS, FIF_PGM, 0, FIF_PGM, GreyPalette, None},
    {"Bitmap8PgmRaw", FIT_BITMAP, 8, NO_MASKS, FIF_PGMRAW, 0, FIF_PGMRAW, GreyPalette, None},
    {"Bitmap24Ppm", FIT_BITMAP, 24, NO_MASKS, FIF_PPM, 0, FIF_PPM, None, None},
    {"Bitmap24PpmRaw", FIT_BITMAP, 24, NO_MASKS, FIF_PPMRAW, 0, FIF_PPMRAW, None, None},
    {"Bitmap32Targa", FIT_BITMAP, 32, NO_MASKS, FIF_TARGA, 0, FIF_TARGA, None, None},
    {"Bitmap1Wbmp", FIT_BITMAP, 1, NO_MASKS, FIF_WBMP, 0, FIF_WBMP, GreyPalette, None},
    {"Bitmap24Psd", FIT_BITMAP, 24, NO_MASKS, FIF_PSD, 0, FIF_PSD, Icc | Resolution,
     Icc | Resolution},
    {"Bitmap8Xpm", FIT_BITMAP, 8, NO_MASKS, FIF_XPM, 0, FIF_XPM, None, None},
    {"Bitmap24J2k", FIT_BITMAP, 24, NO_MASKS, FIF_J2K, 0, FIF_TIFF, Square, None},
    {"Bitmap24Jp2", FIT_BITMAP, 24, NO_MASKS, FIF_JP2, 0, FIF_TIFF, Square, None},
    {"Bitmap32WebP", FIT_BITMAP, 32, NO_MASKS, FIF_WEBP, WEBP_LOSSLESS, FIF_TIFF, Icc | Xmp,
     Icc | Xmp},
};

INSTANTIATE_TEST_SUITE_P(Formats, DecoderRoundTrip, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
