// An image placed in the frame its file gives: every pixel of the picture is the image's at
// its place, or transparent; the layout declared for it is the picture's.
#include "Framing.h"
#include "HeaderOnly.h"
#include "ImageTesting.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>

namespace {

constexpr uint32_t Width = 5;
constexpr uint32_t Height = 4;

// The sample of channel c at x, y from the top left: each differs from all the others, and
// none is 0.
float Sample(uint32_t x, uint32_t y, int c) {
    return 1 + static_cast<float>(x) + 10 * static_cast<float>(y) + 100 * static_cast<float>(c);
}

// A Width x Height image of type, its samples Sample's.
TFreeImagePtr Image(FREE_IMAGE_TYPE type) {
    TFreeImagePtr image(FreeImage_AllocateT(type, Width, Height));
    for (uint32_t y = 0; y < Height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(Height - 1 - y));
        for (uint32_t x = 0; x < Width; ++x) {
            if (type == FIT_FLOAT)
                reinterpret_cast<float*>(row)[x] = Sample(x, y, 0);
            else if (type == FIT_RGBF)
                reinterpret_cast<FIRGBF*>(row)[x] = {Sample(x, y, 0), Sample(x, y, 1),
                                                     Sample(x, y, 2)};
            else
                reinterpret_cast<FIRGBAF*>(row)[x] = {Sample(x, y, 0), Sample(x, y, 1),
                                                      Sample(x, y, 2), Sample(x, y, 3)};
        }
    }
    return image;
}

// What the image of type gives at x, y, as RGBA.
FIRGBAF Expected(FREE_IMAGE_TYPE type, uint32_t x, uint32_t y) {
    if (type == FIT_FLOAT)
        return {Sample(x, y, 0), Sample(x, y, 0), Sample(x, y, 0), 1};
    if (type == FIT_RGBF)
        return {Sample(x, y, 0), Sample(x, y, 1), Sample(x, y, 2), 1};
    return {Sample(x, y, 0), Sample(x, y, 1), Sample(x, y, 2), Sample(x, y, 3)};
}

struct TPlacement {
    const char* name;
    uint32_t width;
    uint32_t height;
    int64_t left;
    int64_t top;
};

void PrintTo(const TPlacement& c, std::ostream* out) {
    *out << c.name;
}

const TPlacement Placements[] = {
    {"Inside", 9, 7, 3, 2},
    {"AtTheTopLeft", 6, 6, 0, 0},
    {"CutOnTheLeftAndTop", 4, 3, -2, -1},
    {"CutOnTheRightAndBottom", 4, 3, 1, 2},
    {"CutOnEverySide", 2, 2, -1, -1},
    {"TheImageExactly", Width, Height, 0, 0},
    {"WhollyRightOfIt", 3, 3, 7, 0},
    {"WhollyAboveIt", 3, 3, 0, -9},
    {"FarAway", 2, 2, int64_t{1} << 40, -(int64_t{1} << 40)},
};

class Framing : public testing::TestWithParam<std::tuple<FREE_IMAGE_TYPE, TPlacement>> {};

TEST_P(Framing, EachPixelIsTheImagesOrTransparent) {
    const auto& [type, c] = GetParam();
    const TFrame frame{Width, Height, c.width, c.height, c.left, c.top};
    TFreeImagePtr image = Image(type);
    FreeImage_SetDotsPerMeterX(image.get(), 2835);
    FreeImage_SetDotsPerMeterY(image.get(), 1417);
    AddTextTag(image.get(), FIMD_COMMENTS, "owner", "frame");

    const TFreeImagePtr header = FramedHeader(image.get(), frame);
    ASSERT_TRUE(header);
    ASSERT_TRUE(PlaceInFrame(image, frame));
    FIBITMAP* picture = image.get();
    // The layout declared is the picture's.
    const TLayout declared = LayoutOf(header.get());
    const TLayout made = LayoutOf(picture);
    EXPECT_EQ(std::memcmp(&declared, &made, sizeof declared), 0);
    EXPECT_FALSE(FreeImage_HasPixels(header.get()));
    ASSERT_EQ(FreeImage_GetImageType(picture), FIT_RGBAF);
    ASSERT_EQ(FreeImage_GetWidth(picture), c.width);
    ASSERT_EQ(FreeImage_GetHeight(picture), c.height);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(picture), 2835u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(picture), 1417u);
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_COMMENTS, picture), 1u);

    for (uint32_t y = 0; y < c.height; ++y) {
        const auto* row = reinterpret_cast<const FIRGBAF*>(
            FreeImage_GetScanLine(picture, static_cast<int>(c.height - 1 - y)));
        for (uint32_t x = 0; x < c.width; ++x) {
            const int64_t imageX = int64_t{x} - c.left;
            const int64_t imageY = int64_t{y} - c.top;
            const bool stored = imageX >= 0 && imageX < Width && imageY >= 0 && imageY < Height;
            const FIRGBAF wanted = stored ? Expected(type, static_cast<uint32_t>(imageX),
                                                     static_cast<uint32_t>(imageY))
                                          : FIRGBAF{0, 0, 0, 0};
            const FIRGBAF& pixel = row[x];
            EXPECT_TRUE(pixel.red == wanted.red && pixel.green == wanted.green &&
                        pixel.blue == wanted.blue && pixel.alpha == wanted.alpha)
                << "at " << x << ", " << y << ": " << pixel.red << " " << pixel.green << " "
                << pixel.blue << " " << pixel.alpha << ", not " << wanted.red << " " << wanted.green
                << " " << wanted.blue << " " << wanted.alpha;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Framing,
                         testing::Combine(testing::Values(FIT_FLOAT, FIT_RGBF, FIT_RGBAF),
                                          testing::ValuesIn(Placements)),
                         [](const auto& info) {
                             const FREE_IMAGE_TYPE type = std::get<0>(info.param);
                             return std::string(type == FIT_FLOAT  ? "Grey"
                                                : type == FIT_RGBF ? "Rgb"
                                                                   : "Rgba") +
                                    std::get<1>(info.param).name;
                         });

// An image without pixels, as a header read gives, is placed as one without pixels.
TEST(FramingHeader, GivesAPictureWithoutPixels) {
    TFreeImagePtr image(FreeImage_AllocateHeaderT(TRUE, FIT_RGBF, Width, Height, 96, 0, 0, 0));
    ASSERT_TRUE(image);
    ASSERT_TRUE(PlaceInFrame(image, {Width, Height, 640, 480, 10, 10}));
    EXPECT_FALSE(FreeImage_HasPixels(image.get()));
    EXPECT_EQ(FreeImage_GetImageType(image.get()), FIT_RGBAF);
    EXPECT_EQ(FreeImage_GetWidth(image.get()), 640u);
    EXPECT_EQ(FreeImage_GetHeight(image.get()), 480u);
}

// A frame read for another image than the one loaded, or one FreeImage cannot allocate by
// its int sizes, is not used: the image stays as it is.
TEST(FramingRefused, LeavesTheImageAsItIs) {
    const struct {
        const char* name;
        FREE_IMAGE_TYPE type;
        TFrame frame;
    } cases[] = {
        {"another width", FIT_RGBF, {Width + 1, Height, 8, 8, 0, 0}},
        {"another height", FIT_RGBF, {Width, Height - 1, 8, 8, 0, 0}},
        {"16-bit RGB", FIT_RGB16, {Width, Height, 8, 8, 0, 0}},
        {"frame wider than an int", FIT_RGBF, {Width, Height, uint32_t{INT_MAX} + 1, 8, 0, 0}},
        {"frame taller than an int", FIT_RGBF, {Width, Height, 8, UINT32_MAX, 0, 0}},
        {"no frame", FIT_RGBF, {Width, Height, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        TFreeImagePtr image(FreeImage_AllocateT(c.type, Width, Height));
        FIBITMAP* before = image.get();
        EXPECT_FALSE(FramedHeader(before, c.frame)) << c.name;
        EXPECT_FALSE(PlaceInFrame(image, c.frame)) << c.name;
        EXPECT_EQ(image.get(), before) << c.name;
    }
}

} // namespace
