// The BMP reader of the decoder's own, through the real decoder: a file of a longer info
// header, which Debian's FreeImage refuses, gives the image FreeImage's loader gives for the
// same file with a 40-byte header, and is read so first when the file's pixels are asked
// for; with no asks the loader's refusal stands. A version 5 header's profile comes along.
#include "DecoderOpen.h"
#include "FileBytes.h"
#include "ImageTesting.h"
#include "ProfileCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TBytes = std::vector<std::byte>;

std::string Fixture(const std::string& name) {
    return std::string(PIXMELD_BMP_FIXTURES) + "/" + name;
}

constexpr size_t PixelsAt = 10, InfoSize = 14, Compression = 30, FirstMask = 54;

uint32_t Get32At(const TBytes& bytes, size_t at) {
    return Get32(std::span(bytes).subspan(at), false);
}

void Put32(TBytes& bytes, size_t at, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
}

// What a 32-bit file's longer header says of its four bytes.
enum class TMasks {
    // None: BI_RGB, as FreeImage writes it.
    None,
    // Blue, green, red and alpha, in that order.
    WithAlpha,
    // Blue, green, red and an empty mask of alpha.
    WithoutAlpha,
};

struct TDepth {
    const char* label;
    unsigned bpp;
    unsigned red = 0, green = 0, blue = 0;
    int flags = 0;
    // Rows of runs, for run-length coding to find some.
    bool runs = false;
    TMasks masks = TMasks::None;
};

void PrintTo(const TDepth& c, std::ostream* out) {
    *out << c.label;
}

// FreeImage's file of a 40-byte header, its info header made infoBytes long: the masks
// FreeImage writes after the header for 16 bits go at its end of 40 bytes, as in a longer
// header; the rest of it is zero.
TBytes Lengthen(const TBytes& file, uint32_t infoBytes, const TDepth& depth) {
    const size_t masks = depth.bpp == 16 ? 12 : 0;
    TBytes longer(file.begin(), file.begin() + FirstMask);
    longer.resize(14 + infoBytes);
    std::copy_n(file.begin() + FirstMask, masks, longer.begin() + FirstMask);
    if (depth.masks != TMasks::None) {
        Put32(longer, Compression, 3);
        Put32(longer, FirstMask, FI_RGBA_RED_MASK);
        Put32(longer, FirstMask + 4, FI_RGBA_GREEN_MASK);
        Put32(longer, FirstMask + 8, FI_RGBA_BLUE_MASK);
        if (infoBytes >= 56 && depth.masks == TMasks::WithAlpha)
            Put32(longer, FirstMask + 12, FI_RGBA_ALPHA_MASK);
    }
    Put32(longer, InfoSize, infoBytes);
    Put32(longer, PixelsAt,
          Get32At(file, PixelsAt) + infoBytes - 40 - static_cast<uint32_t>(masks));
    longer.insert(longer.end(), file.begin() + FirstMask + static_cast<ptrdiff_t>(masks),
                  file.end());
    return longer;
}

class BmpLongHeader : public testing::TestWithParam<std::tuple<TDepth, uint32_t>> {};

TEST_P(BmpLongHeader, GivesTheImageOfItsFortyByteHeader) {
    const auto& [depth, infoBytes] = GetParam();
    TFreeImagePtr image = MakeImage(FIT_BITMAP, 13, 7, static_cast<int>(depth.bpp), depth.red,
                                    depth.green, depth.blue);
    ASSERT_TRUE(image);
    if (depth.runs) {
        for (unsigned y = 0; y < 7; ++y) {
            BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
            for (unsigned x = 0; x < 13; ++x)
                row[x] = static_cast<BYTE>(x / 5 * 40 + y);
        }
    }
    const TTempDir dir;
    const TBytes saved = SavedBytes(image.get(), FIF_BMP, depth.flags, dir);
    ASSERT_EQ(Get32At(saved, InfoSize), 40u);
    // Debian's loader refuses run-length coded files as FreeImage writes them: the same image
    // uncoded stands in.
    const TBytes plain = depth.flags == 0 ? saved : SavedBytes(image.get(), FIF_BMP, 0, dir);
    const std::string plainPath = dir.File("plain.bmp");
    WriteFileBytes(plainPath, plain);
    const TFreeImagePtr expected(FreeImage_Load(FIF_BMP, plainPath.c_str(), 0));
    ASSERT_TRUE(expected);
    if (depth.masks == TMasks::WithoutAlpha && infoBytes >= 56) {
        for (unsigned y = 0; y < 7; ++y) {
            BYTE* row = FreeImage_GetScanLine(expected.get(), static_cast<int>(y));
            for (unsigned x = 0; x < 13; ++x)
                row[4 * x + FI_RGBA_ALPHA] = 0xFF;
        }
        FreeImage_SetTransparent(expected.get(), FALSE);
    }

    const std::string path = dir.File("long.bmp");
    WriteFileBytes(path, Lengthen(saved, infoBytes, depth));
    // The loader refuses the file; the window reads it.
    EXPECT_FALSE(TFreeImagePtr(FreeImage_Load(FIF_BMP, path.c_str(), 0)));
    const TDecodeResult result = DecodeFile(path, TLoadRequest{.asks = WindowAsks});
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded) << LoadStatusName(result.outcome.status);
    EXPECT_TRUE(result.outcome.facts.Has(FactOwnReader));
    ExpectSameImage(expected.get(), result.image.get());
}

const TDepth Depths[] = {
    {"OneBit", 1},
    {"FourBits", 4},
    {"EightBits", 8},
    {"EightBitsRle", 8, 0, 0, 0, BMP_SAVE_RLE},
    {"EightBitsRleOfRuns", 8, 0, 0, 0, BMP_SAVE_RLE, true},
    {"SixteenBits565", 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK},
    {"SixteenBits555", 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK},
    {"TwentyFourBits", 24},
    {"ThirtyTwoBits", 32},
    {"ThirtyTwoBitsMasksWithAlpha", 32, 0, 0, 0, 0, false, TMasks::WithAlpha},
    // Opaque where the header has a mask of alpha to say so, from 56 bytes on.
    {"ThirtyTwoBitsMasksWithoutAlpha", 32, 0, 0, 0, 0, false, TMasks::WithoutAlpha},
};

INSTANTIATE_TEST_SUITE_P(Headers, BmpLongHeader,
                         testing::Combine(testing::ValuesIn(Depths),
                                          testing::Values(52u, 56u, 108u, 124u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "Of" +
                                    std::to_string(std::get<1>(info.param));
                         });

struct TAskCase {
    const char* name;
    const char* file;
    uint32_t asks;
    TLoadStatus status;
    bool ownReader = false;
};

void PrintTo(const TAskCase& c, std::ostream* out) {
    *out << c.name;
}

const TAskCase AskCases[] = {
    // FreeImage_Load's refusal, as a load with no asks gives it.
    {"LongHeaderNoAsks", "v5-24.bmp", 0, TLoadStatus::Damaged},
    {"Rle8NoAsks", "fi-rle8.bmp", 0, TLoadStatus::Damaged},
    // Read by the own reader first: there is no second try to fall back on.
    {"LongHeaderFilePixels", "v5-24.bmp", AskFilePixels, TLoadStatus::Loaded, true},
    {"Rle8FilePixels", "fi-rle8.bmp", AskFilePixels, TLoadStatus::Loaded, true},
    // After FreeImage's loader failed.
    {"LongHeaderSecondReader", "v5-24.bmp", AskSecondReader, TLoadStatus::Loaded, true},
    {"LongHeaderWindow", "v5-24.bmp", WindowAsks, TLoadStatus::Loaded, true},
    // A 40-byte header FreeImage reads itself, whatever is asked.
    {"FortyBytesWindow", "ppmtobmp-24.bmp", WindowAsks, TLoadStatus::Loaded},
    {"FortyBytesNoAsks", "ppmtobmp-24.bmp", 0, TLoadStatus::Loaded},
    {"DamagedWindow", "v5-offbits-past-end.bmp", WindowAsks, TLoadStatus::Damaged},
};

class BmpAsks : public testing::TestWithParam<TAskCase> {};

TEST_P(BmpAsks, ReadByTheOwnReaderOnlyWhenAsked) {
    const TAskCase& c = GetParam();
    const TDecodeResult result = DecodeFile(Fixture(c.file), TLoadRequest{.asks = c.asks});
    EXPECT_EQ(LoadStatusName(result.outcome.status), LoadStatusName(c.status));
    EXPECT_EQ(result.outcome.facts.Has(FactOwnReader), c.ownReader);
    if (c.status == TLoadStatus::Loaded && !c.ownReader) {
        const TFreeImagePtr loaded(FreeImage_Load(FIF_BMP, Fixture(c.file).c_str(), 0));
        ASSERT_TRUE(loaded);
        ExpectSameImage(loaded.get(), result.image.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpAsks, testing::ValuesIn(AskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ImageMagick's file of an embedded profile: the image holds that profile, as lcms2 writes it.
TEST(BmpProfile, TheEmbeddedProfileComesWithTheImage) {
    const TBytes file = ReadFileBytes(Fixture("v5-icc.bmp"));
    ASSERT_EQ(file.size(), 1870u);
    // 580 bytes at 1276 from the info header's start.
    ASSERT_EQ(Get32At(file, 126), 1276u);
    ASSERT_EQ(Get32At(file, 130), 580u);
    const TFreeImagePtr holder(FreeImage_Allocate(1, 1, 24));
    ASSERT_TRUE(holder);
    FreeImage_CreateICCProfile(holder.get(), const_cast<std::byte*>(file.data() + 14 + 1276), 580);
    CanonicaliseProfile(holder.get());
    const FIICCPROFILE* expected = FreeImage_GetICCProfile(holder.get());
    ASSERT_GT(expected->size, 0);

    const TDecodeResult result =
        DecodeFile(Fixture("v5-icc.bmp"), TLoadRequest{.asks = WindowAsks});
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded) << LoadStatusName(result.outcome.status);
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(result.image.get());
    ASSERT_EQ(profile->size, expected->size);
    EXPECT_EQ(0, std::memcmp(profile->data, expected->data, static_cast<size_t>(profile->size)));

    // The same file but for a profile said to lie past its end: the image, without one.
    TBytes astray = file;
    Put32(astray, 126, 1277);
    const TTempDir dir;
    const std::string path = dir.File("astray.bmp");
    WriteFileBytes(path, astray);
    const TDecodeResult without = DecodeFile(path, TLoadRequest{.asks = WindowAsks});
    ASSERT_EQ(without.outcome.status, TLoadStatus::Loaded)
        << LoadStatusName(without.outcome.status);
    const TFreeImagePtr unprofiled(FreeImage_Clone(result.image.get()));
    ASSERT_TRUE(unprofiled);
    FreeImage_DestroyICCProfile(unprofiled.get());
    ExpectSameImage(unprofiled.get(), without.image.get());
}

} // namespace
