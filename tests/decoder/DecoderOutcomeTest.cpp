// How a load through the decoder process ends: the format rules of an in-process load, and
// the caps that stop a decoder.
#include "DecoderProcess.h"
#include "DecoderTesting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

enum class TContent { Png, Garbage, NoFile, Empty, Fifo, Folder };

struct TOutcomeCase {
    const char* name;
    TContent content;
    const char* fileName;
    TDecodeStatus status;
    FREE_IMAGE_FORMAT format;
    TDecodeFailure failure;
    // Whether a decoder ever saw the file.
    bool decoded;
};

void PrintTo(const TOutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderOutcome : public testing::TestWithParam<TOutcomeCase> {};

TEST_P(DecoderOutcome, FollowsContentThenExtensionAndSaysWhy) {
    const TOutcomeCase& c = GetParam();
    TTempDir dir;
    const std::string path = dir.File(c.fileName);
    if (c.content == TContent::Png) {
        const TFreeImagePtr image = MakeImage(FIT_BITMAP, 8, 8, 24);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0));
    } else if (c.content == TContent::Garbage) {
        const char text[] = "this is not an image of any kind, only some words in a file";
        WriteFileBytes(path, std::as_bytes(std::span(text)));
    } else if (c.content == TContent::Empty) {
        WriteFileBytes(path, {});
    } else if (c.content == TContent::Fifo) {
        // Nobody ever writes to it: opening it for reading must not wait for a writer.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (c.content == TContent::Folder) {
        std::filesystem::create_directory(path);
    }

    const TDecodeResult result =
        DecodeInSubprocess(path, FreeImage_GetFIFFromFilename(path.c_str()), 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.image != nullptr, c.status == TDecodeStatus::Loaded);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.end != TDecoderEnd::NotStarted, c.decoded);
    const int error = c.content == TContent::NoFile   ? ENOENT
                      : c.content == TContent::Folder ? EISDIR
                                                      : 0;
    EXPECT_EQ(result.error, error);
}

using S = TDecodeStatus;
using F = TDecodeFailure;

const TOutcomeCase OutcomeCases[] = {
    {"PngUnderUnknownExtension", TContent::Png, "image.unknown", S::Loaded, FIF_PNG, F::None, true},
    {"PngUnderOtherFormatsExtension", TContent::Png, "image.bmp", S::Loaded, FIF_PNG, F::None,
     true},
    {"GarbageUnderReadableExtension", TContent::Garbage, "image.png", S::Failed, FIF_PNG,
     F::Damaged, true},
    {"GarbageUnderUnknownExtension", TContent::Garbage, "image.unknown", S::UnknownFormat,
     FIF_UNKNOWN, F::UnknownFormat, true},
    {"MissingFileWithReadableExtension", TContent::NoFile, "image.tif", S::Failed, FIF_TIFF,
     F::CannotOpen, false},
    {"MissingFileWithUnknownExtension", TContent::NoFile, "image.unknown", S::UnknownFormat,
     FIF_UNKNOWN, F::CannotOpen, false},
    {"EmptyFile", TContent::Empty, "image.png", S::Failed, FIF_PNG, F::Empty, false},
    {"Fifo", TContent::Fifo, "image.png", S::Failed, FIF_PNG, F::NotRegularFile, false},
    {"Folder", TContent::Folder, "image.png", S::Failed, FIF_PNG, F::CannotOpen, false},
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

    static TDecodeResult Decode(const std::string& name, const TDecoderLimits& limits,
                                TDecodeControl* control = nullptr) {
        const std::string path = dir->File(name);
        return DecodeInSubprocess(path, FreeImage_GetFIFFromFilename(path.c_str()), 0, limits,
                                  control);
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
    EXPECT_EQ(result.failure, TDecodeFailure::OutOfMemory);
}

TEST_F(DecoderLimits, CpuCapStopsADecoderThatComputesLonger) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.cpuSeconds = 1;
    limits.cpuSecondsPerMegapixel = 0;
    const TDecodeResult result = Decode("tall.dds", limits);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.end, TDecoderEnd::Signalled);
    EXPECT_TRUE(result.signal == SIGXCPU || result.signal == SIGKILL) << result.signal;
    EXPECT_EQ(result.failure, TDecodeFailure::TookTooLong);
}

TEST_F(DecoderLimits, WallClockCapKillsADecoderThatTakesLonger) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.wallClock = 200ms;
    limits.wallSecondsPerMegapixel = 0;
    const auto start = std::chrono::steady_clock::now();
    const TDecodeResult result = Decode("tall.dds", limits);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.end, TDecoderEnd::TimedOut);
    EXPECT_EQ(result.failure, TDecodeFailure::TookTooLong);
    // The file needs tens of seconds; well before that, the cap has ended it.
    EXPECT_LT(elapsed, 8s);
}

// Reads the soft limit on CPU seconds a running process has.
unsigned SoftCpuLimit(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.starts_with("Max cpu time"))
            return static_cast<unsigned>(std::stoul(line.substr(26)));
    return 0;
}

// The CPU allowance grows with the pixels the header declares: a flat 4000 x 4000 PNG is a
// small file, so its allowance is the base until its header is read, and 16 seconds more
// once it is.
TEST_F(DecoderLimits, TheCpuCapFollowsTheDeclaredSize) {
    const TFreeImagePtr flat = MakeImage(FIT_BITMAP, 4000, 4000, 8);
    std::memset(FreeImage_GetBits(flat.get()), 0, FreeImage_GetPitch(flat.get()) * 4000);
    const std::string path = dir->File("flat.png");
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, flat.get(), path.c_str(), 0));
    ASSERT_LT(std::filesystem::file_size(path), 250'000u);

    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.cpuSeconds = 10;
    limits.cpuSecondsPerMegapixel = 1;
    TDecodeControl control;
    unsigned seen = 0;
    control.onProgress = [&](double) {
        if (const int pid = control.DecoderPid(); pid > 0)
            seen = std::max(seen, SoftCpuLimit(pid));
    };
    const TDecodeResult result = DecodeInSubprocess(path, FIF_PNG, 0, limits, &control);
    ASSERT_EQ(result.status, TDecodeStatus::Loaded);
    EXPECT_EQ(seen, 26u);
}

// Cancelled while it works, the decoder ends at once and nothing comes back.
TEST_F(DecoderLimits, CancelEndsTheDecoderAtOnce) {
    TDecodeControl control;
    control.onProgress = [&](double progress) {
        if (progress > 0)
            control.Cancel();
    };
    const TDecodeResult result = Decode("tall.dds", TDecoderLimits::Defaults(), &control);
    EXPECT_EQ(result.failure, TDecodeFailure::Cancelled);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.image, nullptr);
    EXPECT_TRUE(result.end == TDecoderEnd::Stopped ||
                (result.end == TDecoderEnd::Signalled && result.signal == SIGKILL));
}

TEST_F(DecoderLimits, CancelBeforeTheStartStartsNothing) {
    TDecodeControl control;
    control.Cancel();
    const TDecodeResult result = Decode("small.png", TDecoderLimits::Defaults(), &control);
    EXPECT_EQ(result.failure, TDecodeFailure::Cancelled);
    EXPECT_EQ(result.image, nullptr);
}

// A header that declares more pixels than the program takes is refused on that word, with
// the declared size, long before the decoder could decode it.
TEST_F(DecoderLimits, AnImageLargerThanTheCapIsRefusedByItsHeader) {
    // A BMP header of 40000 x 40000 at 24 bits, and no pixels.
    uint32_t header[13] = {};
    const uint32_t width = 40000, height = 40000;
    header[0] = 14 + 40; // pixel data offset, after the file header's "BM" and size
    header[1] = 40;
    header[2] = width;
    header[3] = height;
    header[4] = 1 | (24u << 16);
    std::vector<std::byte> bytes(2 + 4 + 4 + sizeof header);
    std::memcpy(bytes.data(), "BM", 2);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 2, &size, 4);
    std::memcpy(bytes.data() + 10, header, sizeof header);
    const std::string path = dir->File("huge.bmp");
    WriteFileBytes(path, bytes);

    const TDecodeResult result = DecodeInSubprocess(path, FIF_BMP, 0);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.failure, TDecodeFailure::TooLarge);
    EXPECT_EQ(result.width, width);
    EXPECT_EQ(result.height, height);
}

TEST(DecoderPages, AFileOfSeveralPagesSaysHowMany) {
    TTempDir dir;
    struct TPagesCase {
        FREE_IMAGE_FORMAT format;
        const char* name;
        int pages;
    };
    for (const TPagesCase& c :
         {TPagesCase{FIF_TIFF, "pages.tif", 3}, TPagesCase{FIF_GIF, "frames.gif", 2},
          TPagesCase{FIF_TIFF, "one.tif", 1}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(c.format, path.c_str(), TRUE, FALSE);
        ASSERT_NE(pages, nullptr);
        for (int page = 0; page < c.pages; ++page) {
            const TFreeImagePtr image = MakeImage(FIT_BITMAP, 16 + page, 8, 8);
            FreeImage_AppendPage(pages, image.get());
        }
        ASSERT_TRUE(FreeImage_CloseMultiBitmap(pages, 0));
        const TDecodeResult result = DecodeInSubprocess(path, c.format, 0);
        ASSERT_EQ(result.status, TDecodeStatus::Loaded);
        EXPECT_EQ(result.pages, static_cast<uint32_t>(c.pages));
        // The first page is the one loaded.
        EXPECT_EQ(FreeImage_GetWidth(result.image.get()), 16u);
    }
}

TEST(DecoderReadiness, ADecoderWaitsAheadOfTheFirstFile) {
    PrepareDecoder();
    EXPECT_TRUE(DecoderReady(std::chrono::minutes(1)));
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
