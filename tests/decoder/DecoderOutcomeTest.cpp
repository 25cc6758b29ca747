// How a load through the decoder process ends: the format rules of an in-process load, and
// the caps that stop a decoder.
#include "DecoderProcess.h"
#include "DecoderTesting.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The decoder started from a session whose hard address-space limit lies below the cap the
// program asks for, as `ulimit -v` leaves it: the decoder loads under the lower limit.
TEST_F(DecoderLimits, LoadsUnderALowerInheritedHardLimit) {
    const std::string decoder = DecoderExecutable();
    ASSERT_FALSE(decoder.empty());
    const TDecoderLimits limits = TDecoderLimits::Defaults();
    const rlim_t inherited = std::min<uint64_t>(limits.memoryBytes / 2, uint64_t{1} << 30);
    const std::string path = dir->File("small.png");
    std::vector<std::string> arguments = {decoder,
                                          path,
                                          std::to_string(FIF_PNG),
                                          "0",
                                          std::to_string(limits.memoryBytes),
                                          std::to_string(limits.cpuSeconds)};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Above the numbers the child sets, so that no dup2 overwrites another.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int readEnd = fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
    const int writeEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    const int pixelFd = fcntl(memfd_create("pixels", MFD_CLOEXEC), F_DUPFD_CLOEXEC, 10);
    close(ends[0]);
    close(ends[1]);
    ASSERT_TRUE(readEnd >= 0 && writeEnd >= 0 && pixelFd >= 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit memory{inherited, inherited};
        if (setrlimit(RLIMIT_AS, &memory) != 0 || dup2(writeEnd, 3) != 3 || dup2(pixelFd, 4) != 4)
            _exit(100);
        execv(decoder.c_str(), argv.data());
        _exit(101);
    }
    close(writeEnd);
    std::vector<std::byte> output;
    std::byte chunk[4096];
    for (ssize_t got; (got = read(readEnd, chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            output.insert(output.end(), chunk, chunk + got);
        else if (errno != EINTR)
            break;
    }
    close(readEnd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The image it sent is the file's.
    std::span<const std::byte> rest(output);
    std::span<const std::byte> imageRecord;
    while (const std::optional<size_t> size = RecordSize(rest)) {
        if (*size == 0 || *size > rest.size())
            break;
        if (RecordKindOf(rest.first(*size)) == TRecordKind::Image)
            imageRecord = rest.first(*size);
        rest = rest.subspan(*size);
    }
    struct stat info {};
    ASSERT_EQ(fstat(pixelFd, &info), 0);
    std::vector<std::byte> pixels(static_cast<size_t>(info.st_size));
    ASSERT_EQ(pread(pixelFd, pixels.data(), pixels.size(), 0), static_cast<ssize_t>(pixels.size()));
    close(pixelFd);
    const TFreeImagePtr expected(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    ExpectSameImage(expected.get(), DecodeImage(imageRecord, pixels).get());
}

// A TIFF with a DateTime tag, as cameras, scanners and most programs write them. LibRaw,
// asked about every file with a TIFF signature, converts the date with mktime; glibc reads
// the time zone then, and stats its file again on each later call.
TEST(DecoderLazyCalls, LoadsATiffWithADate) {
    TTempDir dir;
    const std::string path = dir.File("dated.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tiff);
    constexpr uint32_t Width = 16, Height = 8;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_DATETIME, "2021:06:01 12:34:56");
    for (uint32_t y = 0; y < Height; ++y) {
        uint8_t row[Width * 3];
        for (uint32_t i = 0; i < sizeof row; ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 31);
        ASSERT_EQ(TIFFWriteScanline(tiff, row, y, 0), 1);
    }
    TIFFClose(tiff);

    const TFreeImagePtr expected(FreeImage_Load(FIF_TIFF, path.c_str(), 0));
    ASSERT_TRUE(expected);
    const TDecodeResult result = DecodeInSubprocess(path, FIF_TIFF, 0);
    ASSERT_EQ(result.status, TDecodeStatus::Loaded)
        << "decoder ended " << static_cast<int>(result.end) << ", signal " << result.signal;
    ExpectSameImage(expected.get(), result.image.get());
}

// Exit codes of DecoderMain.cpp's TExitCode.
constexpr int DecoderNotRegularFile = 7;
constexpr int DecoderClaimExceedsFile = 8;

std::string Describe(const TDecodeResult& result) {
    return "decoder ended " + std::to_string(static_cast<int>(result.end)) + ", exit " +
           std::to_string(result.exitCode) + ", signal " + std::to_string(result.signal);
}

// A FIFO would block the decoder's open, and a device or a folder holds no image: each is
// refused before anything is read from it.
class DecoderInput : public testing::TestWithParam<const char*> {};

TEST_P(DecoderInput, RefusesWhatIsNotARegularFile) {
    TTempDir dir;
    const std::string path = dir.File(std::string("input.") + GetParam());
    if (std::string(GetParam()) == "png")
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (std::string(GetParam()) == "tif")
        std::filesystem::create_directory(path);
    else
        std::filesystem::create_symlink("/dev/zero", path);

    const TDecodeResult result =
        DecodeInSubprocess(path, FreeImage_GetFIFFromFilename(path.c_str()), 0);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.end, TDecoderEnd::Exited) << Describe(result);
    EXPECT_EQ(result.exitCode, DecoderNotRegularFile) << Describe(result);
}

// A FIFO, a folder, and a link to a device, each under a readable format's extension.
INSTANTIATE_TEST_SUITE_P(Kinds, DecoderInput, testing::Values("png", "tif", "bmp"),
                         [](const auto& info) {
                             const std::string kind = info.param;
                             return kind == "png" ? "Fifo" : kind == "tif" ? "Folder" : "Device";
                         });

uint32_t Crc32(std::span<const std::byte> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const std::byte byte : bytes) {
        crc ^= static_cast<uint32_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<std::byte>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::byte>(value >> shift));
}

// A PNG whose header claims width x height RGBA pixels, with no pixel data after it.
std::vector<std::byte> ClaimingPng(uint32_t width, uint32_t height) {
    std::vector<std::byte> png;
    for (const int byte : {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})
        png.push_back(static_cast<std::byte>(byte));
    const auto chunk = [&](const char* type, std::vector<std::byte> data) {
        PutBigEndian(png, static_cast<uint32_t>(data.size()));
        const size_t start = png.size();
        for (int i = 0; i < 4; ++i)
            png.push_back(static_cast<std::byte>(type[i]));
        png.insert(png.end(), data.begin(), data.end());
        PutBigEndian(png, Crc32(std::span(png).subspan(start)));
    };
    std::vector<std::byte> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    for (const int byte : {8, 6, 0, 0, 0}) // 8 bits, RGBA, deflate, no interlace
        header.push_back(static_cast<std::byte>(byte));
    chunk("IHDR", header);
    // An empty deflate stream.
    std::vector<std::byte> data;
    for (const int byte : {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})
        data.push_back(static_cast<std::byte>(byte));
    chunk("IDAT", data);
    chunk("IEND", {});
    return png;
}

TEST(DecoderClaims, RefusesAHeaderClaimingFarMoreThanTheFileHolds) {
    TTempDir dir;
    const std::string path = dir.File("claim.png");
    // 3.6 GB of pixels in 77 bytes: FreeImage zero-fills it all before meeting the end.
    WriteFileBytes(path, ClaimingPng(30000, 30000));
    const TDecodeResult result = DecodeInSubprocess(path, FIF_PNG, 0);
    EXPECT_EQ(result.status, TDecodeStatus::Failed);
    EXPECT_EQ(result.format, FIF_PNG);
    EXPECT_EQ(result.end, TDecoderEnd::Exited) << Describe(result);
    EXPECT_EQ(result.exitCode, DecoderClaimExceedsFile) << Describe(result);
}

// A uniform 1-bit image compressed as tightly as PNG can carries the most pixels a byte of
// any PNG holds.
TEST(DecoderClaims, LoadsTheDensestRealFile) {
    TTempDir dir;
    const std::string path = dir.File("blank.png");
    const TFreeImagePtr blank(FreeImage_Allocate(8192, 8192, 1));
    ASSERT_TRUE(blank);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, blank.get(), path.c_str(), PNG_Z_BEST_COMPRESSION));
    const uint64_t pixelsPerByte = uint64_t{8192} * 8192 / std::filesystem::file_size(path);
    RecordProperty("pixels_per_byte", std::to_string(pixelsPerByte));
    EXPECT_GT(pixelsPerByte, 4000u) << "not the extreme it stands for";

    const TDecodeResult result = DecodeInSubprocess(path, FIF_PNG, 0);
    ASSERT_EQ(result.status, TDecodeStatus::Loaded) << Describe(result);
    EXPECT_EQ(FreeImage_GetWidth(result.image.get()), 8192u);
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
