// The BMP reader of the decoder's own, in this process: how it cuts a longer info header to
// the 40 bytes FreeImage's loader reads, which files it leaves to that loader's refusal, and
// how it expands run-length coded 8-bit pixels, which Debian's loader refuses.
#include "BmpHeader.h"
#include "FileBytes.h"
#include "FormatHooks.h"
#include "ImageTesting.h"
#include "OpenFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using TBytes = std::vector<std::byte>;

std::string Fixture(const std::string& name) {
    return std::string(PIXMELD_BMP_FIXTURES) + "/" + name;
}

uint32_t Get32At(const TBytes& bytes, size_t at) {
    return Get32(std::span(bytes).subspan(at), false);
}

void Put(TBytes& bytes, size_t at, uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
}

// A value written over the file's bytes at an offset, little-endian.
struct TPatch {
    size_t at;
    uint32_t value;
    unsigned bytes = 4;
};

struct THeaderCase {
    const char* name;
    const char* base;
    std::vector<TPatch> patches;
    bool shortened;
    // The file cut to so many bytes; 0 for all of it.
    size_t cutTo = 0;
    bool alphaUnused = false;
    uint32_t profileBytes = 0;
};

void PrintTo(const THeaderCase& c, std::ostream* out) {
    *out << c.name;
}

// v5-24.bmp: 24 x 16, 24 bits, a 124-byte header, its pixels at 138, 1290 bytes.
// v5-icc.bmp: the same with a profile of 580 bytes at 1290 (1276 from the info header).
constexpr const char* V5 = "v5-24.bmp";
constexpr const char* Icc = "v5-icc.bmp";
constexpr const char* Alpha = "v5-32-alpha.bmp";
constexpr const char* Rle8 = "v5-rle8.bmp";
constexpr size_t Type = 0, PixelsAt = 10, InfoSize = 14, Width = 18, Height = 22, BitCount = 28,
                 Compression = 30, AlphaMask = 66, ColourSpace = 70, ProfileData = 126,
                 ProfileSize = 130;

const THeaderCase HeaderCases[] = {
    {"AsMade", V5, {}, true},
    {"VersionFour", "v4-24.bmp", {}, true},
    {"RowsFromTheTop", V5, {{Height, static_cast<uint32_t>(-16)}}, true},
    // A few rows more than it holds: shown as far as it goes, as FreeImage shows such a file.
    {"ClaimsRowsItLacks", V5, {{Height, 17}}, true},
    {"RunLengthCodedFortyBytes", "fi-rle8.bmp", {}, true},
    // The headers FreeImage's loader reads, or refuses, as they are.
    {"FortyBytes", "ppmtobmp-24.bmp", {}, false},
    {"FortyBytesSaidOfALongOne", V5, {{InfoSize, 40}}, false},
    {"Os2Header", V5, {{InfoSize, 64}}, false},
    {"CoreHeader", V5, {{InfoSize, 12}}, false},
    {"UnknownSize", V5, {{InfoSize, 125}}, false},
    {"HugeSize", V5, {{InfoSize, 0xFFFFFFFF}}, false},
    {"BitmapArray", V5, {{Type, 'B' | 'A' << 8, 2}}, false},
    // The header against the file.
    {"CutInItsHeader", V5, {}, false, 100},
    {"CutInItsSize", V5, {}, false, 16},
    {"PixelsWithinTheHeader", V5, {{PixelsAt, 137}}, false},
    {"PixelsAtTheEnd", V5, {{PixelsAt, 1290}}, false},
    {"PixelsFarPastTheEnd", V5, {{PixelsAt, 0xFFFFFFFF}}, false},
    // Sizes FreeImage's loader would count wrongly, or that claim far more than the file.
    {"NoWidth", V5, {{Width, 0}}, false},
    {"NegativeWidth", V5, {{Width, static_cast<uint32_t>(-24)}}, false},
    {"LowestHeight", V5, {{Height, 0x80000000}}, false},
    {"RowPastThirtyOneBits", Rle8, {{Width, 0x7FFFFFFD}}, false},
    {"RowWithinThirtyOneBits", Rle8, {{Width, 0x7FFFFFFC}}, true},
    // 1152 bytes of pixels in the file, and what FreeImage's loaders may read past its end.
    {"ClaimsAsMuchAsItMayLack", V5, {{Height, (1152 + (16 << 20)) / 72}}, true},
    {"ClaimsMoreThanItMayLack", V5, {{Height, (1152 + (16 << 20)) / 72 + 1}}, false},
    {"Rle4PixelsPastAnInt",
     V5,
     {{Width, 65536}, {Height, 32768}, {BitCount, 4, 2}, {Compression, 2}},
     false},
    {"Rle4PixelsWithinAnInt",
     V5,
     {{Width, 32768}, {Height, 32768}, {BitCount, 4, 2}, {Compression, 2}},
     true},
    {"MasksOfEightBits", V5, {{BitCount, 8, 2}, {Compression, 3}}, false},
    // 32 bits and the fourth byte.
    {"AlphaMask", Alpha, {}, true},
    {"EmptyAlphaMask", Alpha, {{AlphaMask, 0}}, true, 0, true},
    {"EmptyAlphaMaskAlphaBitFields", Alpha, {{AlphaMask, 0}, {Compression, 6}}, true, 0, true},
    // Uncompressed, its masks mean nothing.
    {"EmptyAlphaMaskNoMasks", Alpha, {{AlphaMask, 0}, {Compression, 0}}, true},
    // The embedded profile.
    {"Profile", Icc, {}, true, 0, false, 580},
    {"ProfileNotEmbedded", Icc, {{ColourSpace, 0x73524742}}, true},
    {"ProfileOfNoBytes", Icc, {{ProfileSize, 0}}, true},
    {"ProfileRunsPastTheEnd", Icc, {{ProfileData, 1277}}, true},
    {"ProfileFarPastTheEnd", Icc, {{ProfileData, 0xFFFFFFF0}}, true},
    {"ProfileHuge", Icc, {{ProfileSize, 0xFFFFFFFF}}, true},
    {"ProfileAtTheStart", Icc, {{ProfileData, 0}, {ProfileSize, 124}}, true, 0, false, 124},
};

class BmpHeader : public testing::TestWithParam<THeaderCase> {};

TEST_P(BmpHeader, IsCutOnlyWhereItsSizesHold) {
    const THeaderCase& c = GetParam();
    TBytes bytes = ReadFileBytes(Fixture(c.base));
    ASSERT_GT(bytes.size(), 138u);
    for (const TPatch& patch : c.patches)
        Put(bytes, patch.at, patch.value, patch.bytes);
    if (c.cutTo != 0)
        bytes.resize(c.cutTo);
    TTempDir dir;
    const std::string path = dir.File("header.bmp");
    WriteFileBytes(path, bytes);
    const TOpenFile file(path);
    const std::optional<TBmpShortHeader> shortened = ShortenBmpHeader(file.Bytes());
    ASSERT_EQ(shortened.has_value(), c.shortened);
    if (!shortened) {
        // Nor does the reader read it.
        EXPECT_FALSE(FormatHooks(FIF_BMP).ownReader.read(file.Bytes(), true).image);
        EXPECT_FALSE(FormatHooks(FIF_BMP).ownReader.readsBetter(file.Bytes()));
        return;
    }
    EXPECT_TRUE(FormatHooks(FIF_BMP).ownReader.readsBetter(file.Bytes()));
    // What the loader sees: a 40-byte header, the masks after it where the compression
    // gives them, and the rest of the file from the end of the long header.
    const uint32_t infoBytes = Get32At(bytes, InfoSize);
    const uint32_t compression = Get32At(bytes, Compression);
    const bool masks = compression == 3 || compression == 6;
    const TBytes start(shortened->start.begin(), shortened->start.begin() + shortened->startBytes);
    ASSERT_EQ(start.size(), masks ? 66u : 54u);
    // The rest of the headers as they were: the signature, the reserved words, the sizes and
    // depth, and the fields after the compression.
    for (const auto& [from, to] : {std::pair{0, 2}, {6, 10}, {18, 30}, {34, 54}})
        EXPECT_EQ(0, std::memcmp(start.data() + from, bytes.data() + from, to - from))
            << "bytes " << from << " to " << to;
    EXPECT_EQ(Get32At(start, InfoSize), 40u);
    EXPECT_EQ(Get32At(start, Compression), masks ? 3u : compression);
    if (masks) {
        EXPECT_EQ(0, std::memcmp(start.data() + 54, bytes.data() + 54, 12));
    }
    EXPECT_EQ(shortened->restAt, 14u + infoBytes);
    EXPECT_EQ(shortened->bytes, start.size() + bytes.size() - shortened->restAt);
    EXPECT_EQ(Get32At(start, 2), shortened->bytes);
    // The pixels as far into the rest as they were into the file.
    EXPECT_EQ(Get32At(start, PixelsAt) - start.size(),
              Get32At(bytes, PixelsAt) - shortened->restAt);
    EXPECT_EQ(shortened->pixelsAt, Get32At(bytes, PixelsAt));
    EXPECT_EQ(shortened->alphaUnused, c.alphaUnused);
    EXPECT_EQ(shortened->profileBytes, c.profileBytes);
    if (c.profileBytes != 0) {
        EXPECT_EQ(shortened->profileAt, 14 + Get32At(bytes, ProfileData));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpHeader, testing::ValuesIn(HeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 4 x 3 run-length coded 8-bit file of a 40-byte header, its palette grey, and its codes.
TBytes Rle8File(const std::vector<unsigned>& codes) {
    constexpr size_t PaletteAt = 54, CodesAt = PaletteAt + 1024;
    TBytes file(CodesAt);
    file[0] = std::byte{'B'};
    file[1] = std::byte{'M'};
    Put(file, 2, static_cast<uint32_t>(CodesAt + codes.size()), 4);
    Put(file, PixelsAt, CodesAt, 4);
    Put(file, InfoSize, 40, 4);
    Put(file, Width, 4, 4);
    Put(file, Height, 3, 4);
    Put(file, 26, 1, 2);
    Put(file, BitCount, 8, 2);
    Put(file, Compression, 1, 4);
    for (unsigned i = 0; i < 256; ++i)
        Put(file, PaletteAt + 4 * i, i * 0x010101, 4);
    for (const unsigned code : codes)
        file.push_back(static_cast<std::byte>(code));
    return file;
}

struct TRleCase {
    const char* name;
    std::vector<unsigned> codes;
    // The indices of each row from the bottom; none when the file is refused.
    std::vector<std::vector<unsigned>> rows;
};

void PrintTo(const TRleCase& c, std::ostream* out) {
    *out << c.name;
}

const TRleCase RleCases[] = {
    {"Runs", {4, 7, 0, 0, 4, 8, 0, 0, 4, 9, 0, 1}, {{7, 7, 7, 7}, {8, 8, 8, 8}, {9, 9, 9, 9}}},
    // As every writer ends them, which Debian's loader refuses.
    {"EndOfLineBeforeTheEnd",
     {4, 7, 0, 0, 4, 8, 0, 0, 4, 9, 0, 0, 0, 1},
     {{7, 7, 7, 7}, {8, 8, 8, 8}, {9, 9, 9, 9}}},
    {"NoEndAfterTheLastRow",
     {4, 7, 0, 0, 4, 8, 0, 0, 4, 9, 0, 0},
     {{7, 7, 7, 7}, {8, 8, 8, 8}, {9, 9, 9, 9}}},
    {"RowsLeftOut", {2, 5, 0, 1}, {{5, 5, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    {"Absolute",
     {0, 3, 1, 2, 3, 0, 1, 4, 0, 0, 0, 4, 5, 6, 7, 8, 0, 1},
     {{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}}},
    // Cut at the end of the row; the codes after it still read as codes.
    {"RunPastTheRow", {9, 7, 0, 0, 1, 8, 0, 1}, {{7, 7, 7, 7}, {8, 0, 0, 0}, {0, 0, 0, 0}}},
    {"AbsolutePastTheRow",
     {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 0, 1},
     {{1, 2, 3, 4}, {6, 0, 0, 0}, {0, 0, 0, 0}}},
    {"Move", {1, 7, 0, 2, 2, 1, 1, 8, 0, 1}, {{7, 0, 0, 0}, {0, 0, 0, 8}, {0, 0, 0, 0}}},
    {"MovePastTheRow",
     {0, 2, 255, 0, 4, 7, 0, 0, 1, 8, 0, 1},
     {{0, 0, 0, 0}, {8, 0, 0, 0}, {0, 0, 0, 0}}},
    {"MovePastTheImage", {1, 7, 0, 2, 0, 200, 4, 9}, {{7, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    {"EndsOfLinePastTheImage",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    // The codes end before the image does.
    {"EndsInARun", {4, 7, 0, 0, 4}, {}},
    {"EndsInAnAbsoluteRun", {0, 4, 1, 2}, {}},
    {"EndsBeforeAnAbsoluteRunsPadding", {0, 3, 1, 2, 3}, {}},
    {"EndsInAMove", {0, 2, 1}, {}},
    {"EndsAfterARow", {4, 7, 0, 0}, {}},
};

class BmpRle8 : public testing::TestWithParam<TRleCase> {};

TEST_P(BmpRle8, ExpandsAsFreeImagesLoaderDid) {
    const TRleCase& c = GetParam();
    TTempDir dir;
    const std::string path = dir.File("rle8.bmp");
    WriteFileBytes(path, Rle8File(c.codes));
    const TOpenFile file(path);
    const TOwnReader& reader = FormatHooks(FIF_BMP).ownReader;
    ASSERT_TRUE(reader.readsBetter(file.Bytes()));
    const TFreeImagePtr header = reader.read(file.Bytes(), true).image;
    ASSERT_TRUE(header);
    EXPECT_FALSE(FreeImage_HasPixels(header.get()));
    const TFreeImagePtr image = reader.read(file.Bytes(), false).image;
    ASSERT_EQ(image != nullptr, !c.rows.empty());
    if (!image)
        return;
    ASSERT_EQ(FreeImage_GetBPP(image.get()), 8u);
    ASSERT_EQ(FreeImage_GetWidth(image.get()), 4u);
    ASSERT_EQ(FreeImage_GetHeight(image.get()), 3u);
    for (unsigned y = 0; y < 3; ++y) {
        const BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
        EXPECT_EQ(std::vector<unsigned>(row, row + 4), c.rows[y])
            << "row " << y << " from the bottom";
    }
    EXPECT_EQ(FreeImage_GetPalette(image.get())[200].rgbGreen, 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpRle8, testing::ValuesIn(RleCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
