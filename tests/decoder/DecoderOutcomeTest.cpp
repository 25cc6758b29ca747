// How a load through the decoder process ends: the format rules of an in-process load, and
// the caps that stop a decoder.
#include "DecoderProcess.h"
#include "DecoderTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

enum class TContent { Png, Garbage, NoFile };

struct TOutcomeCase {
    const char* name;
    TContent content;
    const char* fileName;
    TDecodeStatus status;
    FREE_IMAGE_FORMAT format;
};

void PrintTo(const TOutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderOutcome : public testing::TestWithParam<TOutcomeCase> {};

TEST_P(DecoderOutcome, FollowsContentThenExtension) {
    const TOutcomeCase& c = GetParam();
    TTempDir dir;
    const std::string path = dir.File(c.fileName);
    if (c.content == TContent::Png) {
        const TFreeImagePtr image = MakeImage(FIT_BITMAP, 8, 8, 24);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0));
    } else if (c.content == TContent::Garbage) {
        const char text[] = "this is not an image of any kind, only some words in a file";
        WriteFileBytes(path, std::as_bytes(std::span(text)));
    }

    const TDecodeResult result =
        DecodeInSubprocess(path, FreeImage_GetFIFFromFilename(path.c_str()), 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.image != nullptr, c.status == TDecodeStatus::Loaded);
}

const TOutcomeCase OutcomeCases[] = {
    {"PngUnderUnknownExtension", TContent::Png, "image.unknown", TDecodeStatus::Loaded, FIF_PNG},
    {"PngUnderOtherFormatsExtension", TContent::Png, "image.bmp", TDecodeStatus::Loaded, FIF_PNG},
    {"GarbageUnderReadableExtension", TContent::Garbage, "image.png", TDecodeStatus::Failed,
     FIF_PNG},
    {"GarbageUnderUnknownExtension", TContent::Garbage, "image.unknown",
     TDecodeStatus::UnknownFormat, FIF_UNKNOWN},
    {"MissingFileWithReadableExtension", TContent::NoFile, "image.tif", TDecodeStatus::Failed,
     FIF_TIFF},
    {"MissingFileWithUnknownExtension", TContent::NoFile, "image.unknown",
     TDecodeStatus::UnknownFormat, FIF_UNKNOWN},
};

INSTANTIATE_TEST_SUITE_P(Files, DecoderOutcome, testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A valid uncompressed DDS image one pixel wide and height rows tall. The DDS loader reads
// it row by row, which costs about a microsecond of CPU a row: 2^16 rows load at once, 2^24
// take tens of seconds of CPU and 64 MiB for the image.
void WriteTallDds(const std::string& path, uint32_t height) {
    std::vector<uint32_t> header(32, 0);
    std::memcpy(header.data(), "DDS ", 4);
    header[1] = 124;    // header size
    header[2] = 0x100F; // caps, height, width, pitch
    header[3] = height;
    header[4] = 1;     // width
    header[5] = 3;     // pitch
    header[19] = 32;   // pixel format size
    header[20] = 0x40; // RGB
    header[22] = 24;   // bits a pixel
    header[23] = 0xFF0000;
    header[24] = 0xFF00;
    header[25] = 0xFF;
    header[27] = 0x1000; // texture
    std::vector<std::byte> bytes(header.size() * 4 + size_t{height} * 3);
    std::memcpy(bytes.data(), header.data(), header.size() * 4);
    for (size_t i = header.size() * 4; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>(i * 7);
    WriteFileBytes(path, bytes);
}

// Each cap is tried against a file that needs far more of what it caps than it allows, and
// the caps that stay are shown not to stop a file that needs little, so that no outcome
// depends on how fast the machine is.
class DecoderLimits : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TTempDir;
        WriteTallDds(dir->File("tall.dds"), 1u << 24);
        WriteTallDds(dir->File("short.dds"), 1u << 16);
        const TFreeImagePtr small = MakeImage(FIT_BITMAP, 64, 64, 24);
        FreeImage_Save(FIF_PNG, small.get(), dir->File("small.png").c_str(), 0);
    }
    static void TearDownTestSuite() { delete dir; }

    static TDecodeResult Decode(const std::string& name, const TDecoderLimits& limits) {
        const std::string path = dir->File(name);
        return DecodeInSubprocess(path, FreeImage_GetFIFFromFilename(path.c_str()), 0, limits);
    }

    static TTempDir* dir;
};
TTempDir* DecoderLimits::dir = nullptr;

TEST_F(DecoderLimits, AFileThatNeedsLittleLoadsWithinTheDefaultCaps) {
    const TDecodeResult result = Decode("short.dds", TDecoderLimits::Defaults());
    ASSERT_EQ(result.status, TDecodeStatus::Loaded);
    EXPECT_EQ(FreeImage_GetHeight(result.image.get()), 1u << 16);
}

TEST_F(DecoderLimits, MemoryCapFailsALoadThatNeedsMore) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.memoryBytes = uint64_t{48} << 20;
    // The decoder still works under this cap...
    EXPECT_EQ(Decode("small.png", limits).status, TDecodeStatus::Loaded);
    // ...but cannot hold the 64 MiB image.
    const TDecodeResult result = Decode("tall.dds", limits);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.format, FIF_DDS);
    EXPECT_EQ(result.image, nullptr);
}

TEST_F(DecoderLimits, CpuCapStopsADecoderThatComputesLonger) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.cpuSeconds = 1;
    const TDecodeResult result = Decode("tall.dds", limits);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.end, TDecoderEnd::Signalled);
    EXPECT_TRUE(result.signal == SIGXCPU || result.signal == SIGKILL) << result.signal;
}

TEST_F(DecoderLimits, WallClockCapKillsADecoderThatTakesLonger) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.wallClock = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const TDecodeResult result = Decode("tall.dds", limits);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.end, TDecoderEnd::TimedOut);
    // The file needs tens of seconds; well before that, the cap has ended it.
    EXPECT_LT(elapsed, 8s);
}

struct TFolderCase {
    const char* name;
    const char* file;   // below the temporary folder, which holds real/sub and a link to real
    const char* folder; // the same
    bool inside;
};

void PrintTo(const TFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderExecutable : public testing::TestWithParam<TFolderCase> {};

// A build folder named through a link still holds the program that runs from it.
TEST_P(DecoderExecutable, IsFoundInsideTheBuildFolderWhateverItsName) {
    const TFolderCase& c = GetParam();
    TTempDir dir;
    std::filesystem::create_directories(dir.File("real/sub"));
    std::filesystem::create_directories(dir.File("realm"));
    std::filesystem::create_directory_symlink(dir.File("real"), dir.File("link"));
    WriteFileBytes(dir.File("real/sub/program"), {});
    EXPECT_EQ(IsInsideFolder(dir.File(c.file), dir.File(c.folder)), c.inside);
}

const TFolderCase FolderCases[] = {
    {"RealPathInRealFolder", "real/sub/program", "real", true},
    {"RealPathInLinkedFolder", "real/sub/program", "link", true},
    {"LinkedPathInRealFolder", "link/sub/program", "real", true},
    {"FolderWhoseNameIsAPrefix", "realm/program", "real", false},
    {"TheFolderItself", "real", "real", false},
    {"MissingFolder", "real/sub/program", "gone", false},
};

INSTANTIATE_TEST_SUITE_P(Paths, DecoderExecutable, testing::ValuesIn(FolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
