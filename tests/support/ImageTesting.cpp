/*
 * Makes images with predictable contents, saves them, reads files back and compares two images in
 * all that FreeImage tells about them. MakeImage fills pixels and palette by formula, so equal
 * arguments give equal images, and the Add functions then attach tags or a colour profile.
 * SavedBytes passes an image through SaveImage into a numbered file of a TTempDir and returns what
 * ReadFileBytes finds there. ExpectSameImage checks types and sizes before it compares memory, and
 * leaves the metadata to ExpectSameTags. The checks are GoogleTest assertions, so a failing ASSERT
 * leaves only the function it stands in and the caller goes on.
 */
#include "ImageTesting.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// mkdtemp replaces the X's in place, so pattern holds the real name afterwards. If it fails, FPath
// stays empty.
TTempDir::TTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "decoder_tests.XXXXXX").string();
    if (mkdtemp(pattern.data()))
        FPath = pattern;
}

// The empty check keeps a folder that was never made from being removed by an empty path. The
// error code overload reports failures there instead of throwing out of a destructor.
TTempDir::~TTempDir() {
    std::error_code ignored;
    if (!FPath.empty())
        std::filesystem::remove_all(FPath, ignored);
}

// A file that cannot be opened gives an empty result, just as an empty file does.
std::vector<std::byte> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::byte> result(bytes.size());
    std::memcpy(result.data(), bytes.data(), bytes.size());
    return result;
}

void WriteFileBytes(const std::string& path, std::span<const std::byte> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Each sample is (i * 37 + y * 101) % 251 times scale, with i counting samples and not pixels. For
// i = 2 in row 1 that is 175, or 44975 at a scale of 257. The remainder is at most 250, so a scale
// has to keep 250 times itself within T: 250 * 257 = 64250 fits uint16_t. Padding at the end of a
// row is left alone.
template <typename T> void FillSamples(FIBITMAP* image, unsigned samplesPerPixel, double scale) {
    const unsigned width = FreeImage_GetWidth(image);
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y) {
        auto* row = reinterpret_cast<T*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
        for (unsigned i = 0; i < width * samplesPerPixel; ++i)
            row[i] = static_cast<T>(((i * 37 + y * 101) % 251) * scale);
    }
}

} // namespace

TFreeImagePtr MakeImage(FREE_IMAGE_TYPE type, int width, int height, int bpp, unsigned redMask,
                        unsigned greenMask, unsigned blueMask) {
    TFreeImagePtr image(
        FreeImage_AllocateT(type, width, height, bpp, redMask, greenMask, blueMask));
    // FreeImage gives null for a type and depth it cannot allocate; the caller has to check.
    if (!image)
        return image;
    FIBITMAP* dib = image.get();
    switch (type) {
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
        // The depth divided by the size of a sample gives the samples per pixel: 96 / 32 = 3 for
        // FIT_RGBF. A scale of 1/64 is exact in binary, and values reach 250 / 64 = 3.90625, so
        // some lie above 1.
        FillSamples<float>(dib, FreeImage_GetBPP(dib) / 32, 1.0 / 64);
        break;
    case FIT_DOUBLE:
    case FIT_COMPLEX:
        FillSamples<double>(dib, FreeImage_GetBPP(dib) / 64, 1.0 / 64);
        break;
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        // Multiplying by 257 repeats a byte in both halves of the sample: 175, or 0xAF, becomes
        // 0xAFAF.
        FillSamples<uint16_t>(dib, FreeImage_GetBPP(dib) / 16, 257);
        break;
    case FIT_INT16:
        // A negative scale makes the samples negative, so the sign is put to use as well; the
        // lowest is 250 * -97 = -24250, within int16_t.
        FillSamples<int16_t>(dib, 1, -97);
        break;
    case FIT_UINT32:
        FillSamples<uint32_t>(dib, 1, 65537);
        break;
    case FIT_INT32:
        FillSamples<int32_t>(dib, 1, -65537);
        break;
    default: {
        // Standard bitmaps are filled byte by byte whatever their depth, so below 8 bits one byte
        // sets several pixels. FreeImage_GetLine leaves out the padding. The cast keeps the low 8
        // bits: i = 5 in row 1 gives 286, stored as 30.
        const unsigned line = FreeImage_GetLine(dib);
        for (unsigned y = 0; y < FreeImage_GetHeight(dib); ++y) {
            BYTE* row = FreeImage_GetScanLine(dib, static_cast<int>(y));
            for (unsigned i = 0; i < line; ++i)
                row[i] = static_cast<BYTE>(i * 37 + y * 101);
        }
        break;
    }
    }
    // Images without a palette give null here. As 37 is odd, i * 37 takes a different value modulo
    // 256 for each of up to 256 entries, so no two colours are the same. Entry 10 gets 114, 142
    // and 245.
    if (RGBQUAD* palette = FreeImage_GetPalette(dib)) {
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib); ++i)
            palette[i] = RGBQUAD{static_cast<BYTE>(i * 37), static_cast<BYTE>(i * 91),
                                 static_cast<BYTE>(255 - i), 0};
    }
    return image;
}

// FreeImage builds the tag itself here and gives it no ID of its own; AddAsciiTag is for tags that
// need one.
void AddTextTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key,
                const std::string& value) {
    FreeImage_SetMetadataKeyValue(model, image, key, value.c_str());
}

void AddAsciiTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key, WORD id,
                 const std::string& value) {
    FITAG* tag = FreeImage_CreateTag();
    // The count of an ASCII tag includes the closing zero, so "abc" has length 4.
    const auto length = static_cast<DWORD>(value.size() + 1);
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, length);
    FreeImage_SetTagLength(tag, length);
    // Type, count and length have to be set before the value, because FreeImage uses them to
    // decide how many bytes to copy.
    FreeImage_SetTagValue(tag, value.c_str());
    FreeImage_SetMetadata(model, image, key, tag);
    // FreeImage_SetMetadata stores a copy, so this tag is still ours to delete.
    FreeImage_DeleteTag(tag);
}

void AddIccProfile(FIBITMAP* image) {
    // A wide-gamut matrix profile, as Adobe RGB's: one the decoder keeps.
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels, so it is freed once. The profile holds its own copy,
    // which is why the curve can go before the profile is saved.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    std::vector<BYTE> bytes;
    // Without a buffer the call only reports the size needed; the second call writes the bytes.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    // Comes after the profile is closed, as a failing ASSERT returns at once and would leave it
    // open.
    ASSERT_FALSE(bytes.empty());
    FreeImage_CreateICCProfile(image, bytes.data(), static_cast<long>(bytes.size()));
}

namespace {

// Looks up each expected tag by its key in the other image. Keys are unique within a model, so
// with equal counts this also shows that actual has no tag of its own.
void ExpectSameTags(FIBITMAP* expected, FIBITMAP* actual) {
    for (int m = FIMD_COMMENTS; m <= FIMD_EXIF_RAW; ++m) {
        const auto model = static_cast<FREE_IMAGE_MDMODEL>(m);
        SCOPED_TRACE("metadata model " + std::to_string(m));
        ASSERT_EQ(FreeImage_GetMetadataCount(model, expected),
                  FreeImage_GetMetadataCount(model, actual));
        // FreeImage reads past the end of a model without tags.
        if (FreeImage_GetMetadataCount(model, expected) == 0)
            continue;
        FITAG* tag = nullptr;
        FIMETADATA* search = FreeImage_FindFirstMetadata(model, expected, &tag);
        if (!search)
            continue;
        do {
            const char* key = FreeImage_GetTagKey(tag);
            SCOPED_TRACE(std::string("tag ") + key);
            FITAG* other = nullptr;
            ASSERT_TRUE(FreeImage_GetMetadata(model, actual, key, &other));
            EXPECT_EQ(FreeImage_GetTagID(tag), FreeImage_GetTagID(other));
            EXPECT_EQ(FreeImage_GetTagType(tag), FreeImage_GetTagType(other));
            EXPECT_EQ(FreeImage_GetTagCount(tag), FreeImage_GetTagCount(other));
            // The lengths have to agree before memcmp, which reads that many bytes from both
            // values.
            ASSERT_EQ(FreeImage_GetTagLength(tag), FreeImage_GetTagLength(other));
            EXPECT_EQ(0, std::memcmp(FreeImage_GetTagValue(tag), FreeImage_GetTagValue(other),
                                     FreeImage_GetTagLength(tag)));
            const char* description = FreeImage_GetTagDescription(tag);
            const char* otherDescription = FreeImage_GetTagDescription(other);
            // After this either both descriptions are null or neither is, so checking one is
            // enough.
            ASSERT_EQ(description == nullptr, otherDescription == nullptr);
            if (description) {
                EXPECT_STREQ(description, otherDescription);
            }
        } while (FreeImage_FindNextMetadata(search, &tag));
        FreeImage_FindCloseMetadata(search);
    }
}

} // namespace

// ASSERT is used where a later step relies on the answer, such as sizes that bound a memcmp or
// pointers that are followed; EXPECT is used elsewhere, so one run shows as many differences as it
// can.
void ExpectSameImage(FIBITMAP* expected, FIBITMAP* actual) {
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(actual, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(expected), FreeImage_GetImageType(actual));
    ASSERT_EQ(FreeImage_GetBPP(expected), FreeImage_GetBPP(actual));
    ASSERT_EQ(FreeImage_GetWidth(expected), FreeImage_GetWidth(actual));
    ASSERT_EQ(FreeImage_GetHeight(expected), FreeImage_GetHeight(actual));
    ASSERT_EQ(FreeImage_GetPitch(expected), FreeImage_GetPitch(actual));
    EXPECT_EQ(FreeImage_GetRedMask(expected), FreeImage_GetRedMask(actual));
    EXPECT_EQ(FreeImage_GetGreenMask(expected), FreeImage_GetGreenMask(actual));
    EXPECT_EQ(FreeImage_GetBlueMask(expected), FreeImage_GetBlueMask(actual));
    EXPECT_EQ(0, std::memcmp(FreeImage_GetInfoHeader(expected), FreeImage_GetInfoHeader(actual),
                             sizeof(BITMAPINFOHEADER)));
    ASSERT_EQ(FreeImage_GetColorsUsed(expected), FreeImage_GetColorsUsed(actual));
    if (FreeImage_GetPalette(expected)) {
        EXPECT_EQ(0, std::memcmp(FreeImage_GetPalette(expected), FreeImage_GetPalette(actual),
                                 FreeImage_GetColorsUsed(expected) * sizeof(RGBQUAD)));
    }
    EXPECT_EQ(FreeImage_GetColorType(expected), FreeImage_GetColorType(actual));
    EXPECT_EQ(FreeImage_IsTransparent(expected), FreeImage_IsTransparent(actual));
    ASSERT_EQ(FreeImage_GetTransparencyCount(expected), FreeImage_GetTransparencyCount(actual));
    if (FreeImage_GetTransparencyCount(expected) > 0) {
        EXPECT_EQ(0, std::memcmp(FreeImage_GetTransparencyTable(expected),
                                 FreeImage_GetTransparencyTable(actual),
                                 FreeImage_GetTransparencyCount(expected)));
    }
    EXPECT_EQ(FreeImage_GetTransparentIndex(expected), FreeImage_GetTransparentIndex(actual));
    // Both start as zeros, so that two images without a background colour compare equal below.
    RGBQUAD background{}, otherBackground{};
    ASSERT_EQ(FreeImage_GetBackgroundColor(expected, &background),
              FreeImage_GetBackgroundColor(actual, &otherBackground));
    EXPECT_EQ(0, std::memcmp(&background, &otherBackground, sizeof background));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(expected), FreeImage_GetDotsPerMeterX(actual));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(expected), FreeImage_GetDotsPerMeterY(actual));
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(expected);
    const FIICCPROFILE* otherIcc = FreeImage_GetICCProfile(actual);
    EXPECT_EQ(icc->flags, otherIcc->flags);
    ASSERT_EQ(icc->size, otherIcc->size);
    if (icc->size > 0) {
        EXPECT_EQ(0, std::memcmp(icc->data, otherIcc->data, icc->size));
    }
    // An image loaded as a header only has no pixels to compare, so both must agree on that first.
    ASSERT_EQ(FreeImage_HasPixels(expected), FreeImage_HasPixels(actual));
    if (FreeImage_HasPixels(expected)) {
        // Whole rows are compared, padding included: a 24-bit image 5 pixels wide has 15 bytes of
        // pixels in a pitch of 16, and the last byte has to match too.
        EXPECT_EQ(
            0, std::memcmp(FreeImage_GetBits(expected), FreeImage_GetBits(actual),
                           size_t{FreeImage_GetPitch(expected)} * FreeImage_GetHeight(expected)));
    }
    ExpectSameTags(expected, actual);
    FIBITMAP* thumbnail = FreeImage_GetThumbnail(expected);
    FIBITMAP* otherThumbnail = FreeImage_GetThumbnail(actual);
    ASSERT_EQ(thumbnail == nullptr, otherThumbnail == nullptr);
    if (thumbnail) {
        SCOPED_TRACE("thumbnail");
        // A thumbnail is an image of its own, with tags and perhaps a thumbnail in turn; the
        // recursion ends at the first one without.
        ExpectSameImage(thumbnail, otherThumbnail);
    }
}

bool SaveImage(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
#if defined(__SANITIZE_ADDRESS__)
    if (format == FIF_PSD) {
        // While this object lives, LeakSanitizer ignores what is allocated. It covers the PSD
        // writer alone, so leaks from saving other formats are still reported.
        const __lsan::ScopedDisabler overlook;
        return FreeImage_Save(format, image, path.c_str(), flags);
    }
#endif
    return FreeImage_Save(format, image, path.c_str(), flags);
}

// Format numbers run from 0 without gaps, so counting up meets each one. The list follows the
// FreeImage in use, and tests built on it take in a newly supported writer by themselves.
std::vector<FREE_IMAGE_FORMAT> WritableFormats() {
    std::vector<FREE_IMAGE_FORMAT> formats;
    for (int i = 0; i < FreeImage_GetFIFCount(); ++i)
        if (FreeImage_FIFSupportsWriting(static_cast<FREE_IMAGE_FORMAT>(i)))
            formats.push_back(static_cast<FREE_IMAGE_FORMAT>(i));
    return formats;
}

std::vector<std::byte> SavedBytes(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags,
                                  const TTempDir& dir) {
    // Shared by all calls, so repeated saves into one folder get the names saved1, saved2 and so
    // on, and none overwrites another.
    static int counter = 0;
    const std::string path = dir.File("saved" + std::to_string(++counter));
    // Nothing is read back after a failed save, even if the writer left part of a file, so a
    // refusal shows as an empty result.
    if (!SaveImage(image, format, path, flags))
        return {};
    return ReadFileBytes(path);
}
