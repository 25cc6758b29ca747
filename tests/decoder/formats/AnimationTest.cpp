// The frames of animated GIF, PNG and WebP files, read by their homes and composited on the
// canvas, against what trusted decoders make of the same files: ImageMagick's -coalesce for
// GIF, ffmpeg's APNG decoder, libwebp's own animation decoder. And the files that lie.
#include "Canvas.h"
#include "FormatHooks.h"
#include "ImageTesting.h"
#include "OpenFile.h"

#include <gtest/gtest.h>
#include <webp/demux.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string Folder = std::string(PIXMELD_FIXTURES) + "/animation/";

// A pixel as 8-bit red, green, blue and alpha.
struct TRgba {
    int r, g, b, a;
};

TRgba PixelOf(uint32_t value) {
    return {static_cast<int>((value >> FI_RGBA_RED_SHIFT) & 0xFF),
            static_cast<int>((value >> FI_RGBA_GREEN_SHIFT) & 0xFF),
            static_cast<int>((value >> FI_RGBA_BLUE_SHIFT) & 0xFF),
            static_cast<int>((value >> FI_RGBA_ALPHA_SHIFT) & 0xFF)};
}

// The pixel x, y from the top left of a 32-bit image.
TRgba PixelAt(FIBITMAP* image, uint32_t x, uint32_t y) {
    const auto* row = reinterpret_cast<const uint32_t*>(
        FreeImage_GetScanLine(image, static_cast<int>(FreeImage_GetHeight(image) - 1 - y)));
    return PixelOf(row[x]);
}

// Whether two pixels look the same within levels: the colour of a transparent pixel is
// nobody's.
bool Alike(TRgba a, TRgba b, int levels) {
    if (std::abs(a.a - b.a) > levels)
        return false;
    if (a.a == 0 && b.a == 0)
        return true;
    return std::abs(a.r - b.r) <= levels && std::abs(a.g - b.g) <= levels &&
           std::abs(a.b - b.b) <= levels;
}

// The oracle's frames: whole canvases, top-down, as 32-bit values of FreeImage's order.
using TOracle = std::vector<std::vector<uint32_t>>;

// Frames laid side by side in one picture, as `convert -coalesce +append` lays them.
TOracle FromStrip(const std::string& name, uint32_t width, uint32_t height) {
    const std::string path = Folder + name;
    const TFreeImagePtr loaded(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    EXPECT_NE(loaded, nullptr) << path;
    if (!loaded)
        return {};
    const TFreeImagePtr strip(FreeImage_ConvertTo32Bits(loaded.get()));
    EXPECT_EQ(FreeImage_GetHeight(strip.get()), height);
    const uint32_t frames = FreeImage_GetWidth(strip.get()) / width;
    TOracle oracle(frames);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const auto* row = reinterpret_cast<const uint32_t*>(
                    FreeImage_GetScanLine(strip.get(), static_cast<int>(height - 1 - y)));
                oracle[i].push_back(row[i * width + x]);
            }
    return oracle;
}

// libwebp's own animation decoder, which composites the frames itself.
TOracle FromAnimDecoder(const std::string& name) {
    const std::vector<std::byte> bytes = ReadFileBytes(Folder + name);
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_BGRA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    EXPECT_NE(decoder, nullptr);
    if (!decoder)
        return {};
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    TOracle oracle;
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder) &&
           WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
        std::vector<uint32_t>& frame =
            oracle.emplace_back(size_t{info.canvas_width} * info.canvas_height);
        std::memcpy(frame.data(), canvas, frame.size() * 4);
    }
    WebPAnimDecoderDelete(decoder);
    return oracle;
}

struct TAnimationCase {
    const char* name;
    const char* file;
    FREE_IMAGE_FORMAT format;
    uint32_t width;
    uint32_t height;
    uint32_t plays;
    // Each frame's delay as the file says it, and as it is shown.
    std::vector<uint32_t> fileDelays;
    std::vector<uint32_t> delays;
    std::function<TOracle()> oracle;
    // Levels the composited frames may differ by: the decoders round blends each their way.
    int levels;
};

void PrintTo(const TAnimationCase& c, std::ostream* out) {
    *out << c.name;
}

class Frames : public testing::TestWithParam<TAnimationCase> {};

TEST_P(Frames, CompositeAsTheTrustedDecoderDoes) {
    const TAnimationCase& c = GetParam();
    const TOpenFile file(Folder + c.file);
    const TFileBytes bytes = file.Bytes();
    const std::unique_ptr<TAnimation> animation = OpenAnimation(c.format, bytes);
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->Width(), c.width);
    EXPECT_EQ(animation->Height(), c.height);
    EXPECT_EQ(animation->FrameCount(), c.delays.size());
    EXPECT_EQ(animation->Plays(), c.plays);
    const TOracle oracle = c.oracle();
    ASSERT_EQ(oracle.size(), c.delays.size());
    TCanvas canvas(c.width, c.height);
    ASSERT_NE(canvas.Image(), nullptr);
    // Twice through, as a loop plays it.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < oracle.size(); ++i) {
            std::optional<TAnimationFrame> frame = animation->Next();
            ASSERT_TRUE(frame) << "frame " << i;
            EXPECT_EQ(FreeImage_GetBPP(frame->pixels.get()), 32u);
            EXPECT_EQ(frame->fileDelay, c.fileDelays[i]) << "frame " << i;
            EXPECT_EQ(frame->delay, c.delays[i]) << "frame " << i;
            FIBITMAP* shown = canvas.Compose(*frame);
            int unlike = 0;
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x) {
                    const TRgba got = PixelAt(shown, x, y);
                    const TRgba want = PixelOf(oracle[i][size_t{y} * c.width + x]);
                    if (!Alike(got, want, c.levels) && unlike++ < 5)
                        ADD_FAILURE() << "frame " << i << " at " << x << "," << y << ": " << got.r
                                      << " " << got.g << " " << got.b << " " << got.a << ", not "
                                      << want.r << " " << want.g << " " << want.b << " " << want.a;
                }
            EXPECT_EQ(unlike, 0) << "frame " << i;
        }
        EXPECT_FALSE(animation->Next());
        animation->Rewind();
        canvas.Clear();
    }
}

const TAnimationCase AnimationCases[] = {
    // Disposal of every kind, frames in part of the screen, local palettes, a transparent
    // colour, and a NETSCAPE count of 2: three plays.
    {"GifByImageMagick",
     "dispose.gif",
     FIF_GIF,
     12,
     10,
     3,
     {200, 200, 200, 0},
     {200, 200, 200, 100},
     [] { return FromStrip("dispose-frames.png", 12, 10); },
     0},
    // A NETSCAPE count of 0 plays for ever; without the block, once.
    {"GifLoopingForEver",
     "loop0.gif",
     FIF_GIF,
     6,
     4,
     0,
     {50, 50},
     {50, 50},
     [] { return FromStrip("loop0-frames.png", 6, 4); },
     0},
    {"GifWithoutLoop",
     "loop1.gif",
     FIF_GIF,
     6,
     4,
     1,
     {50, 50},
     {50, 50},
     [] { return FromStrip("loop0-frames.png", 6, 4); },
     0},
    // Palette and transparency chunks the frames share, frames in part of the canvas.
    {"ApngByApngasm",
     "apngasm.png",
     FIF_PNG,
     10,
     8,
     2,
     {100, 100, 100, 100},
     {100, 100, 100, 100},
     [] { return FromStrip("apngasm-frames.png", 10, 8); },
     1},
    // Every dispose and blend operation over translucent pixels; delays of 0, a zero
    // denominator (hundredths) and 10 ms.
    {"ApngOfEveryOperation",
     "apng-ops.png",
     FIF_PNG,
     8,
     6,
     0,
     {0, 50, 10, 300, 100},
     {100, 50, 100, 300, 100},
     [] { return FromStrip("apng-ops-frames.png", 8, 6); },
     1},
    // The image data is no frame's.
    {"ApngWithHiddenDefaultImage",
     "apng-hidden-default.png",
     FIF_PNG,
     6,
     4,
     3,
     {50, 50},
     {50, 50},
     [] { return FromStrip("apng-hidden-default-frames.png", 6, 4); },
     1},
    {"WebPByImg2webp",
     "img2webp.webp",
     FIF_WEBP,
     10,
     8,
     2,
     {80, 80, 10, 10},
     {80, 80, 100, 100},
     [] { return FromAnimDecoder("img2webp.webp"); },
     1},
    {"WebPByGif2webp",
     "gif2webp.webp",
     FIF_WEBP,
     12,
     10,
     3,
     {200, 200, 200, 100},
     {200, 200, 200, 100},
     [] { return FromAnimDecoder("gif2webp.webp"); },
     1},
};

INSTANTIATE_TEST_SUITE_P(Files, Frames, testing::ValuesIn(AnimationCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
