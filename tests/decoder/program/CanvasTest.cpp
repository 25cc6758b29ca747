// The canvas composites frames one after another as the formats define it: disposal to
// nothing, the background or what was there before, blending by source or straight alpha's
// "over", rectangles clipped to the canvas; in its one image throughout.
#include "Canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TRgba {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const TRgba&) const = default;
};

void PrintTo(const TRgba& p, std::ostream* out) {
    *out << p.r << " " << p.g << " " << p.b << " " << p.a;
}

uint32_t Pack(TRgba p) {
    return uint32_t(p.r) << FI_RGBA_RED_SHIFT | uint32_t(p.g) << FI_RGBA_GREEN_SHIFT |
           uint32_t(p.b) << FI_RGBA_BLUE_SHIFT | uint32_t(p.a) << FI_RGBA_ALPHA_SHIFT;
}

TRgba At(FIBITMAP* image, uint32_t x, uint32_t y) {
    const auto* row = reinterpret_cast<const uint32_t*>(
        FreeImage_GetScanLine(image, static_cast<int>(FreeImage_GetHeight(image) - 1 - y)));
    const uint32_t v = row[x];
    return {int(v >> FI_RGBA_RED_SHIFT & 0xFF), int(v >> FI_RGBA_GREEN_SHIFT & 0xFF),
            int(v >> FI_RGBA_BLUE_SHIFT & 0xFF), int(v >> FI_RGBA_ALPHA_SHIFT & 0xFF)};
}

// A frame of width x height of one colour.
TAnimationFrame Frame(uint32_t width, uint32_t height, TRgba colour, int64_t left, int64_t top,
                      TDisposal disposal, TBlending blending) {
    TAnimationFrame frame;
    frame.pixels = AllocateFramePixels(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(FreeImage_GetScanLine(frame.pixels.get(), int(y)));
        for (uint32_t x = 0; x < width; ++x)
            row[x] = Pack(colour);
    }
    frame.left = left;
    frame.top = top;
    frame.disposal = disposal;
    frame.blending = blending;
    return frame;
}

struct TBlendCase {
    const char* name;
    TRgba under;
    TRgba frame;
    TBlending blending;
    TRgba shown;
};

void PrintTo(const TBlendCase& c, std::ostream* out) {
    *out << c.name;
}

class Blending : public testing::TestWithParam<TBlendCase> {};

// Worked by hand: alpha = a + b (1 - a), colour = (c a + d b (1 - a)) / alpha, in 8 bits
// rounded.
TEST_P(Blending, MeetsTheCanvasAsTheFormatsDefine) {
    const TBlendCase& c = GetParam();
    TCanvas canvas(3, 2);
    ASSERT_NE(canvas.Image(), nullptr);
    canvas.Compose(Frame(3, 2, c.under, 0, 0, TDisposal::None, TBlending::Source));
    FIBITMAP* shown = canvas.Compose(Frame(1, 1, c.frame, 1, 1, TDisposal::None, c.blending));
    EXPECT_EQ(At(shown, 1, 1), c.shown);
    // Only the frame's rectangle changed.
    EXPECT_EQ(At(shown, 0, 1), c.under);
    EXPECT_EQ(At(shown, 1, 0), c.under);
}

const TBlendCase BlendCases[] = {
    {"OpaqueOverHidesAll", {1, 2, 3, 255}, {9, 8, 7, 255}, TBlending::Over, {9, 8, 7, 255}},
    {"TransparentOverLeavesAll", {1, 2, 3, 200}, {9, 8, 7, 0}, TBlending::Over, {1, 2, 3, 200}},
    {"HalfOverOpaque", {0, 0, 255, 255}, {255, 0, 0, 128}, TBlending::Over, {128, 0, 127, 255}},
    {"HalfOverHalf", {0, 0, 255, 128}, {255, 0, 0, 128}, TBlending::Over, {170, 0, 85, 192}},
    {"OverNothingIsItself", {0, 0, 0, 0}, {255, 40, 0, 77}, TBlending::Over, {255, 40, 0, 77}},
    {"SourceReplacesAlphaToo", {1, 2, 3, 255}, {0, 255, 0, 10}, TBlending::Source, {0, 255, 0, 10}},
};

INSTANTIATE_TEST_SUITE_P(Pixels, Blending, testing::ValuesIn(BlendCases),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr TRgba Grey{100, 100, 100, 255}, Red{255, 0, 0, 255}, Blue{0, 0, 255, 255},
    Green{0, 255, 0, 255}, Clear{0, 0, 0, 0}, Black{0, 0, 0, 255}, Nothing{255, 255, 255, 0};

// Each frame's picture, worked by hand, on a canvas of 4 x 3: disposal of every kind, frames
// partly and wholly outside it.
TEST(Canvas, DisposesOfEachFrameBeforeTheNext) {
    using TPicture = std::array<std::array<TRgba, 4>, 3>;
    struct TStep {
        TAnimationFrame frame;
        TPicture shown;
    };
    std::vector<TStep> steps;
    const TPicture grey{
        {{Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}}};
    steps.push_back({Frame(4, 3, Grey, 0, 0, TDisposal::None, TBlending::Source), grey});
    steps.push_back({Frame(2, 2, Red, 1, 1, TDisposal::Previous, TBlending::Over),
                     {{{Grey, Grey, Grey, Grey}, {Grey, Red, Red, Grey}, {Grey, Red, Red, Grey}}}});
    // The red given back its grey, then the blue cleared after it is shown.
    steps.push_back(
        {Frame(1, 1, Blue, 0, 0, TDisposal::Background, TBlending::Over),
         {{{Blue, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}}}});
    steps.push_back(
        {Frame(1, 1, Green, 3, 2, TDisposal::None, TBlending::Over),
         {{{Clear, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Green}}}});
    // Beyond the right and bottom edges, by source: what lies within is replaced, and given
    // back after.
    steps.push_back({Frame(3, 3, Nothing, 2, 1, TDisposal::Previous, TBlending::Source),
                     {{{Clear, Grey, Grey, Grey},
                       {Grey, Grey, Nothing, Nothing},
                       {Grey, Grey, Nothing, Nothing}}}});
    // Beyond the top left.
    steps.push_back(
        {Frame(2, 2, Black, -1, -1, TDisposal::Background, TBlending::Source),
         {{{Black, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Green}}}});
    // Wholly outside: nothing drawn, but the black before it cleared.
    steps.push_back(
        {Frame(2, 2, Red, 9, 0, TDisposal::Previous, TBlending::Source),
         {{{Clear, Grey, Grey, Grey}, {Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Green}}}});
    steps.push_back(
        {Frame(1, 1, Blue, 1, 0, TDisposal::None, TBlending::Over),
         {{{Clear, Blue, Grey, Grey}, {Grey, Grey, Grey, Grey}, {Grey, Grey, Grey, Green}}}});

    TCanvas canvas(4, 3);
    FIBITMAP* const image = canvas.Image();
    ASSERT_NE(image, nullptr);
    const BYTE* const bits = FreeImage_GetBits(image);
    for (size_t i = 0; i < steps.size(); ++i) {
        FIBITMAP* shown = canvas.Compose(steps[i].frame);
        // The canvas's own image, changed in place.
        ASSERT_EQ(shown, image);
        ASSERT_EQ(FreeImage_GetBits(shown), bits);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(At(shown, x, y), steps[i].shown[y][x])
                    << "frame " << i << " at " << x << "," << y;
    }
    canvas.Clear();
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(At(image, x, y), Clear);
}

// The first frame given back leaves the canvas as before it: transparent.
TEST(Canvas, AFirstFrameGivenBackLeavesItTransparent) {
    TCanvas canvas(2, 2);
    ASSERT_NE(canvas.Image(), nullptr);
    canvas.Compose(Frame(2, 2, Red, 0, 0, TDisposal::Previous, TBlending::Source));
    FIBITMAP* shown = canvas.Compose(Frame(1, 1, Blue, 1, 1, TDisposal::None, TBlending::Over));
    EXPECT_EQ(At(shown, 0, 0), Clear);
    EXPECT_EQ(At(shown, 1, 1), Blue);
}

// What is not a frame's 32-bit picture changes nothing.
TEST(Canvas, LeavesAFrameOfAnotherKindAlone) {
    TCanvas canvas(2, 2);
    ASSERT_NE(canvas.Image(), nullptr);
    canvas.Compose(Frame(2, 2, Red, 0, 0, TDisposal::Background, TBlending::Source));
    TAnimationFrame grey;
    grey.pixels.reset(FreeImage_Allocate(2, 2, 8));
    FIBITMAP* shown = canvas.Compose(grey);
    EXPECT_EQ(At(shown, 0, 0), Red);
    TAnimationFrame none;
    EXPECT_EQ(At(canvas.Compose(none), 1, 1), Red);
}

} // namespace
