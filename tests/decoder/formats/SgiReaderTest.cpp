// The SGI reader of the decoder's own, through the real decoder: 16-bit files, which
// FreeImage's loader refuses, give their pictures' very samples; 8-bit ones the image
// FreeImage's loader gives; and a file that lies about its size or rows is refused.
#include "DecoderExit.h"
#include "DecoderOpen.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Fixture(const std::string& name) {
    return std::string(PIXMELD_SGI_FIXTURES) + "/" + name;
}

TDecodeResult ReadByOwnReader(const std::string& path) {
    return DecodeFile(path, TLoadRequest{.reader = TReader::Own});
}

struct TMadeFrom {
    const char* sgi;
    // The 16-bit PNG it was made from, which FreeImage reads.
    const char* picture;
};

void PrintTo(const TMadeFrom& c, std::ostream* out) {
    *out << c.sgi;
}

class SgiSixteenBits : public testing::TestWithParam<TMadeFrom> {};

// Opened as the window opens files, FreeImage's loader fails and the own reader reads it.
TEST_P(SgiSixteenBits, GivesThePictureItWasMadeFrom) {
    const TDecodeResult result =
        DecodeFile(Fixture(GetParam().sgi), TLoadRequest{.asks = WindowAsks});
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded) << LoadStatusName(result.outcome.status);
    EXPECT_TRUE(result.outcome.facts.Has(FactOwnReader));
    const TFreeImagePtr picture(FreeImage_Load(FIF_PNG, Fixture(GetParam().picture).c_str(), 0));
    ASSERT_TRUE(picture);
    FIBITMAP* read = result.image.get();
    ASSERT_EQ(FreeImage_GetImageType(read), FreeImage_GetImageType(picture.get()));
    ASSERT_EQ(FreeImage_GetBPP(read), FreeImage_GetBPP(picture.get()));
    ASSERT_EQ(FreeImage_GetWidth(read), FreeImage_GetWidth(picture.get()));
    ASSERT_EQ(FreeImage_GetHeight(read), FreeImage_GetHeight(picture.get()));
    for (unsigned y = 0; y < FreeImage_GetHeight(read); ++y)
        EXPECT_EQ(0, std::memcmp(FreeImage_GetScanLine(read, static_cast<int>(y)),
                                 FreeImage_GetScanLine(picture.get(), static_cast<int>(y)),
                                 FreeImage_GetLine(read)))
            << "row " << y << " from the bottom";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SgiSixteenBits,
                         testing::Values(TMadeFrom{"grey16.sgi", "grey16.png"},
                                         TMadeFrom{"grey16-rle.sgi", "grey16.png"},
                                         TMadeFrom{"grey-alpha16.sgi", "grey-alpha16.png"},
                                         TMadeFrom{"rgb16.sgi", "rgb16.png"},
                                         TMadeFrom{"rgb16-rle.sgi", "rgb16.png"},
                                         TMadeFrom{"rgba16.sgi", "rgba16.png"}),
                         [](const auto& info) {
                             std::string name = info.param.sgi;
                             std::erase_if(name, [](char c) { return !std::isalnum(c); });
                             return name;
                         });

class SgiEightBits : public testing::TestWithParam<const char*> {};

// Files FreeImage reads, which the own reader reads only after FreeImage's loader failed.
TEST_P(SgiEightBits, GivesTheImageFreeImageGives) {
    const std::string path = Fixture(GetParam());
    const TDecodeResult result = ReadByOwnReader(path);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded) << LoadStatusName(result.outcome.status);
    EXPECT_TRUE(result.outcome.facts.Has(FactOwnReader));
    const TFreeImagePtr loaded(FreeImage_Load(FIF_SGI, path.c_str(), 0));
    ASSERT_TRUE(loaded);
    ExpectSameImage(loaded.get(), result.image.get());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SgiEightBits,
                         testing::Values("grey8.sgi", "grey-alpha8.sgi", "rgb8-rle.sgi",
                                         "rgba8.sgi", "rgba8-rle.sgi"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase_if(name, [](char c) { return !std::isalnum(c); });
                             return name;
                         });

// A real file with bytes written over at an offset.
struct THostile {
    const char* name;
    const char* base;
    size_t at;
    std::vector<unsigned> bytes;
    TLoadStatus status = TLoadStatus::Damaged;
};

void PrintTo(const THostile& c, std::ostream* out) {
    *out << c.name;
}

// rgb16-rle.sgi: 6 x 5, three channels; its row table at 512 (fifteen starts, then fifteen
// lengths, at 572), its first row at 632: a run of six, its sample, the end of the row.
constexpr const char* Rle = "rgb16-rle.sgi";
constexpr const char* Verbatim = "rgb16.sgi";
constexpr size_t FirstStart = 512, FirstLength = 572, FirstRow = 632;

const THostile HostileCases[] = {
    {"RleAsMade", Rle, 0, {}, TLoadStatus::Loaded},
    {"VerbatimAsMade", Verbatim, 0, {}, TLoadStatus::Loaded},
    // The row table.
    {"RowStartsPastTheEnd", Rle, FirstStart, {0, 0, 0x10, 0}},
    {"RowStartsAtTheEnd", Rle, FirstStart, {0, 0, 0x02, 0xDA}},
    {"RowRunsPastTheEnd", Rle, FirstLength, {0, 0, 0x10, 0}},
    {"RowOfNoBytes", Rle, FirstLength, {0, 0, 0, 0}},
    // Said longer than its runs, but within the file: what follows them is never read.
    {"RowSaidLongerThanItsRuns", Rle, FirstLength, {0, 0, 0, 20}, TLoadStatus::Loaded},
    // The runs of a row.
    {"RunPastTheRow", Rle, FirstRow, {0, 7}},
    {"CopyPastTheRow", Rle, FirstRow, {0, 0x87}},
    {"CopyPastTheRowsBytes", Rle, FirstRow, {0, 0x86}},
    {"RowEndsAtOnce", Rle, FirstRow, {0, 0}},
    {"RowEndsShortOfItsWidth", Rle, FirstRow, {0, 5}},
    // The header.
    {"NoWidth", Rle, 6, {0, 0}},
    {"NoHeight", Rle, 8, {0, 0}},
    {"NoChannels", Rle, 10, {0, 0}},
    {"FiveChannels", Rle, 10, {0, 5}},
    {"HugeRle", Rle, 6, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"HugeVerbatim", Verbatim, 6, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"TallerThanItsRows", Verbatim, 8, {0, 6}},
    {"UnknownStorage", Verbatim, 2, {2}},
    {"ThreeBytesASample", Verbatim, 3, {3}},
    {"FourDimensions", Verbatim, 4, {0, 4}},
    {"ColourMap", Verbatim, 104, {0, 0, 0, 3}},
};

class SgiHostile : public testing::TestWithParam<THostile> {};

TEST_P(SgiHostile, IsReadOnlyWhereItsRowsHold) {
    const THostile& c = GetParam();
    std::vector<std::byte> bytes = ReadFileBytes(Fixture(c.base));
    ASSERT_LE(c.at + c.bytes.size(), bytes.size());
    for (size_t i = 0; i < c.bytes.size(); ++i)
        bytes[c.at + i] = static_cast<std::byte>(c.bytes[i]);
    TTempDir dir;
    const std::string path = dir.File("hostile.sgi");
    WriteFileBytes(path, bytes);
    const TDecodeResult result = ReadByOwnReader(path);
    EXPECT_EQ(LoadStatusName(result.outcome.status), LoadStatusName(c.status));
    EXPECT_EQ(result.image != nullptr, c.status == TLoadStatus::Loaded);
    // Refused by the reader, not a decoder that crashed on it.
    if (c.status == TLoadStatus::Damaged) {
        EXPECT_EQ(result.end, TDecoderEnd::Exited);
        EXPECT_EQ(result.exitCode, static_cast<int>(TDecoderExit::LoadFailed));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SgiHostile, testing::ValuesIn(HostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
