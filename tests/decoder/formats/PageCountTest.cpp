// Counting the frames of a file whose first alone is shown stops at a bound, so that a file
// of a hundred thousand frames costs no more to count than one of a thousand; the pages of a
// file whose pages are shown one at a time are all counted, to a bound far beyond, each for a
// few bytes read. Below its bound the count agrees with FreeImage's.
#include "DecoderRecords.h"
#include "FormatHooks.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Bytes this process has read from files so far, as the kernel counts them.
uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

void Put(std::vector<std::byte>& out, std::initializer_list<unsigned> bytes) {
    for (const unsigned byte : bytes)
        out.push_back(static_cast<std::byte>(byte));
}

// A little-endian TIFF whose chain holds pages directories, each with no entries: enough
// for counting, which reads nothing else. The last points back to directory loopsTo where
// given, else ends the chain.
std::vector<std::byte> TiffChain(uint32_t pages, std::optional<uint32_t> loopsTo = {}) {
    std::vector<std::byte> out;
    Put(out, {'I', 'I', 42, 0, 8, 0, 0, 0});
    for (uint32_t i = 0; i < pages; ++i) {
        const uint32_t next = i + 1 < pages ? static_cast<uint32_t>(out.size() + 6)
                              : loopsTo     ? 8 + 6 * *loopsTo
                                            : 0;
        Put(out, {0, 0, next & 0xFF, (next >> 8) & 0xFF, (next >> 16) & 0xFF, next >> 24});
    }
    return out;
}

// A GIF of frames 1 x 1 frames, each behind a graphic control extension.
std::vector<std::byte> GifFrames(uint32_t frames) {
    std::vector<std::byte> out;
    Put(out, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (uint32_t i = 0; i < frames; ++i) {
        Put(out, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
        Put(out, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    }
    Put(out, {0x3B});
    return out;
}

// An animated WebP's chunks, as counting reads them: the extended header, the animation's,
// and frames frame chunks of no image data; or with claim, the RIFF size it says instead.
std::vector<std::byte> WebPFrames(uint32_t frames, std::optional<uint32_t> claim = {}) {
    std::vector<std::byte> out;
    const auto put32 = [&out](uint32_t value) {
        Put(out, {value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, value >> 24});
    };
    Put(out, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'});
    Put(out, {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Put(out, {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t i = 0; i < frames; ++i) {
        Put(out, {'A', 'N', 'M', 'F'});
        put32(16);
        out.resize(out.size() + 16);
    }
    const uint32_t size = claim ? *claim : static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::byte>(size >> (8 * i));
    return out;
}

// A file FreeImage writes with pages pages of format.
std::vector<std::byte> FreeImagePages(FREE_IMAGE_FORMAT format, int pages) {
    TTempDir dir;
    const std::string path = dir.File("pages");
    FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(format, path.c_str(), TRUE, FALSE, FALSE, 0);
    if (!file)
        return {};
    for (int i = 0; i < pages; ++i) {
        const TFreeImagePtr page(FreeImage_Allocate(5 + i, 4, 8));
        FreeImage_AppendPage(file, page.get());
    }
    FreeImage_CloseMultiBitmap(file, 0);
    return ReadFileBytes(path);
}

struct TPagesCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    std::function<std::vector<std::byte>()> make;
    uint32_t expected;
    bool agreesWithFreeImage = true;
};

void PrintTo(const TPagesCase& c, std::ostream* out) {
    *out << c.name;
}

class PageCount : public testing::TestWithParam<TPagesCase> {};

TEST_P(PageCount, StopsAtTheBound) {
    const TPagesCase& c = GetParam();
    std::vector<std::byte> bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    TTempDir dir;
    const std::string path = dir.File("pages");
    WriteFileBytes(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // As the decoder counts them.
    const uint32_t bound = IsPaged(c.format) ? MostPages : PagesCountedUpTo;
    // Reading the count is a read too: what one costs is taken off.
    const uint64_t start = BytesRead();
    const uint64_t before = BytesRead();
    const uint64_t measuring = before - start;
    EXPECT_EQ(CountPages(c.format, TFileBytes(fd, bytes.size()), bound), c.expected);
    const uint64_t read = BytesRead() - before - measuring;
    close(fd);
    // The work follows the pages counted, not the pages claimed: a few dozen bytes each.
    EXPECT_LE(read, 64 * uint64_t{std::min(c.expected, bound)} + 64);
    if (c.expected < bound && c.agreesWithFreeImage) {
        // Where it does not stop early it agrees with FreeImage.
        FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()),
                                                static_cast<DWORD>(bytes.size()));
        FIMULTIBITMAP* pages = FreeImage_LoadMultiBitmapFromMemory(c.format, memory, 0);
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(FreeImage_GetPageCount(pages)), c.expected);
        FreeImage_CloseMultiBitmap(pages, 0);
        FreeImage_CloseMemory(memory);
    }
}

const TPagesCase PagesCases[] = {
    {"TiffOfThreePagesByFreeImage", FIF_TIFF, [] { return FreeImagePages(FIF_TIFF, 3); }, 3},
    {"GifOfThreeFramesByFreeImage", FIF_GIF, [] { return FreeImagePages(FIF_GIF, 3); }, 3},
    {"GifOfFiveFrames", FIF_GIF, [] { return GifFrames(5); }, 5},
    {"TiffOf100000Pages", FIF_TIFF, [] { return TiffChain(100000); }, MostPages},
    // libtiff reads no directory without entries, so FreeImage counts none of these.
    {"TiffOf3000Pages", FIF_TIFF, [] { return TiffChain(3000); }, 3000, false},
    // A chain that loops ends where it comes back, as libtiff's ends.
    {"TiffWhoseChainLoops", FIF_TIFF, [] { return TiffChain(5, 2); }, 5, false},
    {"TiffWhoseChainLoopsToItsFirst", FIF_TIFF, [] { return TiffChain(2, 0); }, 2, false},
    {"GifOf100000Frames", FIF_GIF, [] { return GifFrames(100000); }, PagesCountedUpTo},
    {"PngIsOnePage", FIF_PNG, [] { return TiffChain(5); }, 1},
    // FreeImage reads neither animation's frames, so it agrees on none of these.
    {"ApngByFfmpegOfFourFrames", FIF_PNG,
     [] { return ReadFileBytes(std::string(PIXMELD_FIXTURES) + "/animation/ffmpeg-grey.png"); }, 4,
     false},
    {"WebPOfFiveFrames", FIF_WEBP, [] { return WebPFrames(5); }, 5, false},
    {"WebPOf100000Frames", FIF_WEBP, [] { return WebPFrames(100000); }, PagesCountedUpTo, false},
    // The chunks it holds are counted, whatever it says of its size.
    {"WebPThatClaimsMoreThanItHolds", FIF_WEBP, [] { return WebPFrames(3, 0xFFFFFFF0); }, 3, false},
    {"WebPThatClaimsLessThanItHolds", FIF_WEBP, [] { return WebPFrames(3, 4 + 18 + 14 + 2 * 24); },
     2, false},
    {"StillWebPIsOnePage", FIF_WEBP, [] { return WebPFrames(0); }, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Files, PageCount, testing::ValuesIn(PagesCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
