// The real decoder holds what the image its header declares needs: a damaged header that
// asks for gigabytes fails without them, and real pictures that need more than a decoder
// holds before its declaration ask for it and load.
#include "DecoderOpen.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A 1 x 1 EXR, as FreeImage writes it uncompressed, whose data window then claims 2^26
// rows: OpenEXR's header read alone takes 1.5 GB for the rows' offsets, in this process too.
std::string WriteTallExr(const TTempDir& dir) {
    const std::string path = dir.File("tall.exr");
    const TFreeImagePtr pixel(FreeImage_AllocateT(FIT_RGBF, 1, 1));
    EXPECT_TRUE(FreeImage_Save(FIF_EXR, pixel.get(), path.c_str(), EXR_NONE));
    std::vector<std::byte> bytes = ReadFileBytes(path);
    // The attribute's name and type, its size, then the box: x min, y min, x max, y max.
    static constexpr char Attribute[] = "dataWindow\0box2i";
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const auto* found = std::search(begin, end, Attribute, Attribute + sizeof Attribute);
    EXPECT_NE(found, end) << "FreeImage wrote no data window";
    if (found == end)
        return path;
    const int32_t lastRow = (1 << 26) - 1;
    std::memcpy(bytes.data() + (found - begin) + sizeof Attribute + 4 + 12, &lastRow,
                sizeof lastRow);
    WriteFileBytes(path, bytes);
    return path;
}

TEST(MemoryAllowance, ADamagedHeaderThatAsksForGigabytesFailsWithoutThem) {
    TTempDir dir;
    const std::string path = WriteTallExr(dir);
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.undeclaredBytes = uint64_t{256} << 20;
    const TDecodeResult result = DecodeFile(path, {}, limits);
    EXPECT_EQ(result.image, nullptr);
    EXPECT_EQ(result.outcome.status, TLoadStatus::OutOfMemory);
    // It held no more than a decoder may before it declares an image.
    EXPECT_LE(result.decoderPeakBytes, limits.undeclaredBytes);
}

struct TPictureCase {
    const char* name;
    const char* file;
    uint32_t facts;
};

void PrintTo(const TPictureCase& c, std::ostream* out) {
    *out << c.name;
}

class LargerPicture : public testing::TestWithParam<TPictureCase> {};

// Each needs more than 64 MiB, the most it may hold here before it declares its image, and
// loads as it does in this process: the decoder asked, and was allowed the image's need.
TEST_P(LargerPicture, AsksForWhatItsImageNeedsAndLoads) {
    const TPictureCase& c = GetParam();
    TTempDir dir;
    std::string path = std::string(PIXMELD_MEMORY_FIXTURES) + "/" + c.file;
    if (*c.file == '\0') {
        // FreeImage's own: 2600 x 2000 RGBA.
        path = dir.File("rgba.png");
        const TFreeImagePtr image = MakeImage(FIT_BITMAP, 2600, 2000, 32);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0));
    }
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.undeclaredBytes = uint64_t{64} << 20;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    const TDecodeResult result =
        DecodeFile(path, TLoadRequest{.asks = AskUpright}, limits, nullptr);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(result.outcome.facts.bits, c.facts);
    if (c.facts == 0) {
        const TFreeImagePtr local(FreeImage_Load(format, path.c_str(), 0));
        ExpectSameImage(local.get(), result.image.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, LargerPicture,
                         testing::Values(TPictureCase{"ProgressiveJpegTurned", "progressive.jpg",
                                                      FactTurnedUpright},
                                         TPictureCase{"YCbCrTiff", "ycbcr.tif", 0},
                                         TPictureCase{"LosslessWebP", "lossless.webp", 0},
                                         TPictureCase{"RgbaPng", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
