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
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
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
    if (c.format == FIF_GIF) {
        // FreeImage's Loop says the same: 1 without a NETSCAPE block, 0 for its count of 0,
        // and its count plus one.
        const std::string path = Folder + c.file;
        const TFreeImagePtr first(FreeImage_Load(FIF_GIF, path.c_str(), 0));
        FITAG* loop = nullptr;
        ASSERT_TRUE(first && FreeImage_GetMetadata(FIMD_ANIMATION, first.get(), "Loop", &loop));
        uint32_t plays = 0;
        std::memcpy(&plays, FreeImage_GetTagValue(loop), sizeof plays);
        EXPECT_EQ(plays, c.plays);
    }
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
    // 16 bits a channel, and grey, as ffmpeg writes them; against the pictures they were
    // made of.
    {"Apng16BitsByFfmpeg",
     "ffmpeg-rgba16.png",
     FIF_PNG,
     10,
     8,
     0,
     {100, 100, 100, 100},
     {100, 100, 100, 100},
     [] { return FromStrip("a-frames.png", 10, 8); },
     0},
    {"ApngGreyByFfmpeg",
     "ffmpeg-grey.png",
     FIF_PNG,
     10,
     8,
     5,
     {250, 250, 250, 250},
     {250, 250, 250, 250},
     [] { return FromStrip("g-frames.png", 10, 8); },
     0},
    // Without animation, the image data is the one frame; interlaced, as FreeImage's loader
    // reads it.
    {"PngStillInterlaced",
     "still-interlaced.png",
     FIF_PNG,
     10,
     8,
     1,
     {0},
     {100},
     [] { return FromStrip("still-interlaced.png", 10, 8); },
     0},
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
    // A still picture is one frame, played once, with no delay of its own.
    {"WebPStill",
     "still.webp",
     FIF_WEBP,
     10,
     8,
     1,
     {0},
     {100},
     [] { return FromAnimDecoder("still.webp"); },
     0},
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

std::vector<std::byte> FixtureBytes(const std::string& name) {
    return ReadFileBytes(Folder + name);
}

uint32_t Get32At(const std::vector<std::byte>& bytes, size_t at) {
    return Get32(std::span(bytes).subspan(at), true);
}

void Put32At(std::vector<std::byte>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::byte>(value >> (24 - 8 * i));
}

// Where the PNG chunk of type lies the nth time (from 0), by its length's offset.
size_t ChunkOffset(const std::vector<std::byte>& png, const char* type, int nth) {
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + Get32At(png, at))
        if (std::memcmp(png.data() + at + 4, type, 4) == 0 && nth-- == 0)
            return at;
    ADD_FAILURE() << "no " << type;
    return 0;
}

// The chunk's checksum made right again after its data was changed.
void Rechecksum(std::vector<std::byte>& png, size_t at) {
    const uint32_t length = Get32At(png, at);
    Put32At(png, at + 8 + length,
            static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4)));
}

// The file with the chunk's data at offset from its start changed, and its checksum right.
std::vector<std::byte> WithChunkWord(const char* file, const char* type, int nth, size_t offset,
                                     uint32_t value) {
    std::vector<std::byte> png = FixtureBytes(file);
    const size_t at = ChunkOffset(png, type, nth);
    Put32At(png, at + 8 + offset, value);
    Rechecksum(png, at);
    return png;
}

struct THostileCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    std::function<std::vector<std::byte>()> make;
    // Whether it opens; the frames that come before the reader stops, each composited.
    bool opens;
    uint32_t frames;
    // Bytes of the file read to open it, at most, where it does not open: its word is
    // refused before anything is made of it.
    uint64_t readToRefuse = 0;
};

void PrintTo(const THostileCase& c, std::ostream* out) {
    *out << c.name;
}

class Hostile : public testing::TestWithParam<THostileCase> {};

TEST_P(Hostile, FilesThatLieGiveWhatTheyHold) {
    const THostileCase& c = GetParam();
    const std::vector<std::byte> content = c.make();
    ASSERT_FALSE(content.empty());
    const TMemoryFile file(content);
    const TFileBytes bytes = file.Bytes();
    const std::unique_ptr<TAnimation> animation = OpenAnimation(c.format, bytes);
    ASSERT_EQ(animation != nullptr, c.opens);
    if (!animation) {
        EXPECT_LE(bytes.BytesRead(), c.readToRefuse);
        return;
    }
    TCanvas canvas(animation->Width(), animation->Height());
    ASSERT_NE(canvas.Image(), nullptr);
    uint32_t frames = 0;
    while (std::optional<TAnimationFrame> frame = animation->Next()) {
        canvas.Compose(*frame);
        ++frames;
        ASSERT_LE(frames, animation->FrameCount());
    }
    EXPECT_EQ(frames, c.frames);
    // Once stopped, it stays so.
    EXPECT_FALSE(animation->Next());
}

// A GIF whose logical screen is width x height, at least 1 KiB long.
std::vector<std::byte> GifWithScreen(uint16_t width, uint16_t height) {
    std::vector<std::byte> gif = FixtureBytes("dispose.gif");
    gif[6] = static_cast<std::byte>(width & 0xFF);
    gif[7] = static_cast<std::byte>(width >> 8);
    gif[8] = static_cast<std::byte>(height & 0xFF);
    gif[9] = static_cast<std::byte>(height >> 8);
    gif.resize(std::max<size_t>(gif.size(), 1024));
    return gif;
}

std::vector<std::byte> Cut(const char* file, size_t size) {
    std::vector<std::byte> bytes = FixtureBytes(file);
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

const THostileCase HostileCases[] = {
    // 65535 x 65535 in 1 KiB: refused on its header's word.
    {"GifScreenBeyondItsFile", FIF_GIF, [] { return GifWithScreen(65535, 65535); }, false, 0, 13},
    // 1000000 x 1000000.
    {"ApngCanvasBeyondItsFile", FIF_PNG,
     [] {
         std::vector<std::byte> png = WithChunkWord("apng-ops.png", "IHDR", 0, 0, 1000000);
         Put32At(png, 8 + 8 + 4, 1000000);
         Rechecksum(png, 8);
         return png;
     },
     false, 0, 37},
    {"ApngFramesBeyondItsFile", FIF_PNG,
     [] { return WithChunkWord("apng-ops.png", "acTL", 0, 0, 0x7FFFFFFF); }, false, 0, 512},
    {"WebPCut", FIF_WEBP, [] { return Cut("img2webp.webp", 200); }, false, 0, 200},
    // Cut in the data of the third frame (dispose.gif: at 0xd6) and of the fourth
    // (apng-ops.png's fdAT of frame 3).
    {"GifCutInAFrame", FIF_GIF, [] { return Cut("dispose.gif", 0xd0); }, true, 2},
    {"ApngCutInAFrame", FIF_PNG,
     [] {
         const std::vector<std::byte> png = FixtureBytes("apng-ops.png");
         return Cut("apng-ops.png", ChunkOffset(png, "fdAT", 2) + 12);
     },
     true, 3},
    // The third frame's control numbered as the second's data.
    {"ApngOutOfSequence", FIF_PNG, [] { return WithChunkWord("apng-ops.png", "fcTL", 2, 0, 2); },
     true, 2},
    {"ApngDataOutOfSequence", FIF_PNG,
     [] { return WithChunkWord("apng-ops.png", "fdAT", 1, 0, 9); }, true, 2},
    // A byte of the second frame's data changed, its checksum not.
    {"ApngDataDamaged", FIF_PNG,
     [] {
         std::vector<std::byte> png = FixtureBytes("apng-ops.png");
         png[ChunkOffset(png, "fdAT", 0) + 14] ^= std::byte{1};
         return png;
     },
     true, 1},
    // A dispose operation no version defines.
    {"ApngUnknownDisposal", FIF_PNG,
     [] {
         std::vector<std::byte> png = FixtureBytes("apng-ops.png");
         const size_t at = ChunkOffset(png, "fcTL", 3);
         png[at + 8 + 24] = std::byte{7};
         Rechecksum(png, at);
         return png;
     },
     true, 3},
    // A first frame that is not the whole canvas.
    {"ApngFirstFrameNotTheCanvas", FIF_PNG,
     [] { return WithChunkWord("apng-ops.png", "fcTL", 0, 12, 1); }, true, 0},
    // A frame beyond the canvas's right edge, and one larger than it: clipped.
    {"ApngFramesBeyondTheCanvas", FIF_PNG,
     [] {
         std::vector<std::byte> png = WithChunkWord("apng-ops.png", "fcTL", 2, 12, 7);
         const size_t at = ChunkOffset(png, "fcTL", 4);
         Put32At(png, at + 8 + 12, 3);
         Put32At(png, at + 8 + 16, 2);
         Rechecksum(png, at);
         return png;
     },
     true, 5},
};

INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::ValuesIn(HostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame larger than the logical screen, and frames beyond it, are clipped: what lies
// within shows as it does on the whole screen.
TEST(Frames, BeyondTheScreenAreClipped) {
    const TMemoryFile file(GifWithScreen(8, 6));
    const TFileBytes bytes = file.Bytes();
    const std::unique_ptr<TAnimation> animation = OpenAnimation(FIF_GIF, bytes);
    ASSERT_NE(animation, nullptr);
    const TOracle whole = FromStrip("dispose-frames.png", 12, 10);
    ASSERT_EQ(whole.size(), 4u);
    TCanvas canvas(8, 6);
    for (size_t i = 0; i < whole.size(); ++i) {
        const std::optional<TAnimationFrame> frame = animation->Next();
        ASSERT_TRUE(frame);
        FIBITMAP* shown = canvas.Compose(*frame);
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                ASSERT_TRUE(Alike(PixelAt(shown, x, y), PixelOf(whole[i][y * 12 + x]), 0))
                    << "frame " << i << " at " << x << "," << y;
    }
}

// A GIF of frames, each a width x height picture of its own noise, as FreeImage writes it.
std::vector<std::byte> NoiseGif(uint32_t frames, int width, int height) {
    TTempDir dir;
    const std::string path = dir.File("frames.gif");
    FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), TRUE, FALSE, FALSE, 0);
    if (!file)
        return {};
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        const TFreeImagePtr page(FreeImage_Allocate(width, height, 8));
        RGBQUAD* palette = FreeImage_GetPalette(page.get());
        for (int c = 0; c < 256; ++c)
            palette[c] = {BYTE(c), BYTE(255 - c), BYTE(c * 7), 0};
        for (int y = 0; y < height; ++y) {
            BYTE* row = FreeImage_GetScanLine(page.get(), y);
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245 + 12345;
                row[x] = BYTE(seed >> 16);
            }
        }
        FreeImage_AppendPage(file, page.get());
    }
    FreeImage_CloseMultiBitmap(file, 0);
    return ReadFileBytes(path);
}

// Reaching frame 299 of 300 after frame 298 reads one frame of the file, as reaching frame 1
// after frame 0 does: no frame before it is read again.
TEST(Frames, TheNextCostsOneFrameWhateverItsIndex) {
    const std::vector<std::byte> gif = NoiseGif(300, 48, 48);
    ASSERT_FALSE(gif.empty());
    const TMemoryFile file(gif);
    const TFileBytes bytes = file.Bytes();
    const std::unique_ptr<TAnimation> animation = OpenAnimation(FIF_GIF, bytes);
    ASSERT_NE(animation, nullptr);
    ASSERT_EQ(animation->FrameCount(), 300u);
    TCanvas canvas(animation->Width(), animation->Height());
    std::vector<uint64_t> read;
    for (uint32_t i = 0; i < 300; ++i) {
        const uint64_t before = bytes.BytesRead();
        const std::optional<TAnimationFrame> frame = animation->Next();
        ASSERT_TRUE(frame) << i;
        canvas.Compose(*frame);
        read.push_back(bytes.BytesRead() - before);
    }
    // A frame of 48 x 48 noise is some 2.5 KiB of the file's 750, read through windows of
    // 4 KiB twice: to find its blocks, and to decode them.
    const uint64_t frameBytes = gif.size() / 300;
    for (const uint32_t i : {1u, 150u, 299u})
        EXPECT_LE(read[i], 2 * (frameBytes + 2 * 4096)) << "frame " << i;
    EXPECT_LE(read[299], read[1] * 3 / 2);
}

uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A GIF of frames 1 x 1 frames on a 1 x 1 screen, each behind a graphic control extension.
std::vector<std::byte> TinyFrames(uint32_t frames) {
    std::vector<std::byte> out;
    const auto put = [&out](std::initializer_list<unsigned> bytes) {
        for (const unsigned byte : bytes)
            out.push_back(static_cast<std::byte>(byte));
    };
    put({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (uint32_t i = 0; i < frames; ++i) {
        put({0x21, 0xF9, 4, 0, 0, 0, 0, 0});
        put({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    }
    put({0x3B});
    return out;
}

// 100,000 frames are counted and read, and the memory held stays what the first thousand
// took.
TEST(Frames, AHundredThousandTakeNoMoreMemoryThanAThousand) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer holds freed blocks back, so the memory resident grows";
#endif
    const TMemoryFile file(TinyFrames(100000));
    const TFileBytes bytes = file.Bytes();
    const std::unique_ptr<TAnimation> animation = OpenAnimation(FIF_GIF, bytes);
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->FrameCount(), 100000u);
    TCanvas canvas(1, 1);
    uint64_t afterAThousand = 0;
    uint32_t frames = 0;
    while (std::optional<TAnimationFrame> frame = animation->Next()) {
        canvas.Compose(*frame);
        if (++frames == 1000)
            afterAThousand = ResidentBytes();
    }
    EXPECT_EQ(frames, 100000u);
    EXPECT_LE(ResidentBytes(), afterAThousand + (uint64_t{1} << 20));
}

} // namespace
