// An open's progress is measured from what the decoder does: for most formats, how far the
// loader has read the file, then how much of the image has come over. A loader that reads the
// whole file before it decodes any of it gives no such measure, and its open never reports a
// percentage, only that it is busy.
#include "DecoderOpen.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Noise, which no codec shrinks much: the file is then large enough for the decoder to tell
// how far it has read, a step at least a quarter of a mebibyte.
TFreeImagePtr Noise(int width, int height) {
    TFreeImagePtr image(FreeImage_Allocate(width, height, 24));
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image.get(), y);
        for (int x = 0; x < 3 * width; ++x)
            row[x] = static_cast<BYTE>(random());
    }
    return image;
}

struct TCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    int saveFlags;
    // Whether its loader reads the file as it decodes it.
    bool measured;
};

void PrintTo(const TCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenProgress : public testing::TestWithParam<TCase> {};

TEST_P(OpenProgress, IsMeasuredOnlyWhereTheLoaderReadsAsItDecodes) {
    const TCase& c = GetParam();
    const TTempDir dir;
    const TFreeImagePtr image = Noise(768, 768);
    const std::vector<std::byte> bytes = SavedBytes(image.get(), c.format, c.saveFlags, dir);
    // Two reading steps at least.
    ASSERT_GT(bytes.size(), size_t{512} << 10);
    const std::string path = dir.File("noise");
    WriteFileBytes(path, bytes);

    TDecodeControl control;
    std::vector<double> reported;
    control.onProgress = [&](double progress) {
        reported.push_back(progress);
    };
    TLoadRequest request;
    request.asks = WindowAsks;
    const TDecodeResult result = DecodeFile(path, request, TDecoderLimits::Defaults(), &control);
    ASSERT_TRUE(result.image) << LoadStatusName(result.outcome.status);
    ASSERT_EQ(result.outcome.facts.format, c.format);
    ASSERT_FALSE(reported.empty());
    const auto percentage = [](double progress) {
        return progress > 0;
    };
    if (!c.measured) {
        EXPECT_EQ(std::count_if(reported.begin(), reported.end(), percentage), 0);
        EXPECT_EQ(control.Progress(), 0);
        return;
    }
    // How far the file is read, before the image comes over, and then all of it.
    EXPECT_TRUE(std::any_of(reported.begin(), reported.end(),
                            [](double progress) { return progress > 0 && progress < 0.9; }));
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1);
}

const TCase Cases[] = {
    {"Jpeg", FIF_JPEG, JPEG_QUALITYSUPERB, true},
    {"ProgressiveJpeg", FIF_JPEG, JPEG_QUALITYSUPERB | JPEG_PROGRESSIVE, true},
    {"Png", FIF_PNG, PNG_Z_NO_COMPRESSION, true},
    {"Tiff", FIF_TIFF, TIFF_NONE, true},
    // 2:1, where the default 16:1 would leave too small a file.
    {"J2k", FIF_J2K, 2, false},
    {"Jp2", FIF_JP2, 2, false},
    {"WebP", FIF_WEBP, WEBP_LOSSLESS, false},
    {"Jng", FIF_JNG, JPEG_QUALITYSUPERB, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, OpenProgress, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
