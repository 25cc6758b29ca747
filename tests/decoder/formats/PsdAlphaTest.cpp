// The transparency of a Photoshop file's CMYK composite, which FreeImage's loader leaves out,
// read by the PSD home from the file's bytes: only where the file says the channel is one, and
// none at all from a file that is damaged or ends early.
#include "FormatHooks.h"
#include "ImageTesting.h"
#include "OpenFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const std::string Colour = PIXMELD_COLOUR_FIXTURES;

using TBytes = std::vector<std::byte>;

uint32_t Be32(const TBytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
}
uint16_t Be16(const TBytes& bytes, size_t at) {
    return static_cast<uint16_t>(uint32_t(bytes[at]) << 8 | uint32_t(bytes[at + 1]));
}
void PutBe16(TBytes& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<std::byte>(value >> 8);
    bytes[at + 1] = static_cast<std::byte>(value);
}
void PutBe32(TBytes& bytes, size_t at, uint32_t value) {
    PutBe16(bytes, at, static_cast<uint16_t>(value >> 16));
    PutBe16(bytes, at + 2, static_cast<uint16_t>(value));
}

// Where the layer and mask section's length lies in a PSD (not PSB) file.
size_t LayerSection(const TBytes& file) {
    const size_t resources = 30 + Be32(file, 26);
    return resources + 4 + Be32(file, resources);
}
// Where its composite image starts: the compression, then the data.
size_t Composite(const TBytes& file) {
    const size_t layers = LayerSection(file);
    return layers + 4 + Be32(file, layers);
}
// The count of the row-length table's entry for row of channel, in an RLE composite.
size_t RowLength(const TBytes& file, unsigned channel, unsigned row) {
    return Composite(file) + 2 + 2 * (size_t{channel} * Be32(file, 14) + row);
}

// The image FreeImage's loader gives the fixture, given the CMYK flag, and its bytes.
struct TLoaded {
    TFreeImagePtr image;
    TBytes bytes;
};
TLoaded Load(const std::string& name) {
    const std::string path = Colour + "/" + name;
    return {TFreeImagePtr(FreeImage_Load(FIF_PSD, path.c_str(), PSD_CMYK)), ReadFileBytes(path)};
}

TFreeImagePtr AlphaOf(FIBITMAP* read, const TBytes& bytes) {
    const TMemoryFile file(bytes);
    return FormatHooks(FIF_PSD).cmykAlpha(read, file.Bytes());
}

// The fixtures' hole: 12x8 at 10,8 of 32x24, in any depth.
void ExpectHole(FIBITMAP* alpha) {
    ASSERT_TRUE(alpha);
    ASSERT_EQ(FreeImage_GetWidth(alpha), 32u);
    ASSERT_EQ(FreeImage_GetHeight(alpha), 24u);
    const bool wide = FreeImage_GetImageType(alpha) == FIT_UINT16;
    unsigned wrong = 0;
    for (unsigned y = 0; y < 24; ++y) {
        const BYTE* row = FreeImage_GetScanLine(alpha, static_cast<int>(23 - y));
        for (unsigned x = 0; x < 32; ++x) {
            const unsigned value = wide ? reinterpret_cast<const WORD*>(row)[x] : row[x];
            const bool hole = x >= 10 && x <= 21 && y >= 8 && y <= 15;
            wrong += value != (hole ? 0u : wide ? 0xFFFFu : 0xFFu);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(PsdAlpha, IsTheHoleInEightAndSixteenBits) {
    for (const auto& [name, type] : {std::pair{"rose-cmyk-alpha.psd", FIT_BITMAP},
                                     std::pair{"rose-cmyk-alpha-raw.psd", FIT_BITMAP},
                                     std::pair{"rose-cmyk-alpha.psb", FIT_BITMAP},
                                     std::pair{"rose-cmyk-alpha-16.psd", FIT_UINT16},
                                     std::pair{"rose-cmyk-alpha-16-lr16.psd", FIT_UINT16}}) {
        SCOPED_TRACE(name);
        const TLoaded loaded = Load(name);
        ASSERT_TRUE(loaded.image);
        const TFreeImagePtr alpha = AlphaOf(loaded.image.get(), loaded.bytes);
        ASSERT_TRUE(alpha);
        EXPECT_EQ(FreeImage_GetImageType(alpha.get()), type);
        ExpectHole(alpha.get());
    }
}

// Every file of these ends with the composite, and so with its transparency.
TEST(PsdAlpha, NoneFromAFileThatEndsEarly) {
    for (const char* name : {"rose-cmyk-alpha.psd", "rose-cmyk-alpha-raw.psd",
                             "rose-cmyk-alpha.psb", "rose-cmyk-alpha-16-lr16.psd"}) {
        SCOPED_TRACE(name);
        const TLoaded loaded = Load(name);
        ASSERT_TRUE(loaded.image);
        for (size_t size = 0; size < loaded.bytes.size(); ++size) {
            const TBytes cut(loaded.bytes.begin(),
                             loaded.bytes.begin() + static_cast<ptrdiff_t>(size));
            ASSERT_FALSE(AlphaOf(loaded.image.get(), cut)) << "cut to " << size;
        }
    }
}

TEST(PsdAlpha, NoneForAnImageOfAnotherSize) {
    const TLoaded loaded = Load("rose-cmyk-alpha.psd");
    const TFreeImagePtr other(FreeImage_Allocate(24, 32, 32));
    ASSERT_TRUE(loaded.image && other);
    EXPECT_FALSE(AlphaOf(other.get(), loaded.bytes));
}

struct TDamage {
    const char* name;
    const char* file;
    std::function<void(TBytes&)> damage;
};

const TDamage Damages[] = {
    {"FourChannels", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe16(f, 12, 4);
     }},
    {"RgbMode", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe16(f, 24, 3);
     }},
    {"ThirtyTwoBits", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe16(f, 22, 32);
     }},
    {"ZipCompressed", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe16(f, Composite(f), 2);
     }},
    {"CountOfLayersPositive", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe16(f, LayerSection(f) + 8, 1);
     }},
    {"LayersPastTheEnd", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe32(f, LayerSection(f), 0xFFFFFF00);
     }},
    {"LayerInfoPastItsSection", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe32(f, LayerSection(f) + 4, Be32(f, LayerSection(f)) + 2);
     }},
    {"AlphaRowPastTheEnd", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         PutBe16(f, RowLength(f, 4, 23), 0xFFFF);
     }},
    // The first row of the alpha is a run and ImageMagick's no-op: its run's byte cut off.
    {"AlphaRowShort", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         const size_t at = RowLength(f, 4, 0);
         PutBe16(f, at, static_cast<uint16_t>(Be16(f, at) - 2));
     }},
    {"AlphaRowLong", "rose-cmyk-alpha.psd",
     [](TBytes& f) {
         const size_t at = RowLength(f, 4, 0);
         PutBe16(f, at, static_cast<uint16_t>(Be16(f, at) + 2));
     }},
    // Lr16: the first tagged block after the empty layer info and global mask.
    {"Lr16CountPositive", "rose-cmyk-alpha-16-lr16.psd",
     [](TBytes& f) {
         PutBe16(f, LayerSection(f) + 24, 1);
     }},
    {"Lr16PastItsSection", "rose-cmyk-alpha-16-lr16.psd",
     [](TBytes& f) {
         PutBe32(f, LayerSection(f) + 20, Be32(f, LayerSection(f)));
     }},
    {"Lr16NotSigned", "rose-cmyk-alpha-16-lr16.psd",
     [](TBytes& f) {
         f[LayerSection(f) + 12] = std::byte{'x'};
     }},
};

class PsdAlphaDamaged : public testing::TestWithParam<TDamage> {};

TEST_P(PsdAlphaDamaged, GivesNone) {
    const TLoaded loaded = Load(GetParam().file);
    ASSERT_TRUE(loaded.image);
    ASSERT_TRUE(AlphaOf(loaded.image.get(), loaded.bytes)) << "the whole file has its alpha";
    TBytes damaged = loaded.bytes;
    GetParam().damage(damaged);
    ASSERT_NE(damaged, loaded.bytes);
    EXPECT_FALSE(AlphaOf(loaded.image.get(), damaged));
}

INSTANTIATE_TEST_SUITE_P(, PsdAlphaDamaged, testing::ValuesIn(Damages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
