// How a load through the decoder process ends: the format rules of an in-process load, and
// the caps that stop a decoder.
#include "DecodeTesting.h"
#include "DecoderExit.h"
#include "DecoderOpen.h"
#include "DecoderStart.h"
#include "HelperLookup.h"
#include "ImageTesting.h"
#include "Limits.h"
#include "MappingFlags.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

enum class TContent { Png, Garbage, NoFile, Empty, Fifo, Folder, Device };

struct TOutcomeCase {
    const char* name;
    TContent content;
    const char* fileName;
    FREE_IMAGE_FORMAT format;
    TLoadStatus outcome;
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
    } else if (c.content == TContent::Device) {
        std::filesystem::create_symlink("/dev/zero", path);
    }

    const TDecodeResult result = DecodeFile(path);
    EXPECT_EQ(result.outcome.facts.format, c.format);
    EXPECT_EQ(result.image != nullptr, IsLoaded(c.outcome));
    EXPECT_EQ(result.outcome.status, c.outcome);
    EXPECT_EQ(result.end != TDecoderEnd::NotStarted, c.decoded);
    const int error = c.content == TContent::NoFile   ? ENOENT
                      : c.content == TContent::Folder ? EISDIR
                                                      : 0;
    EXPECT_EQ(result.outcome.error, error);
}

using F = TLoadStatus;

const TOutcomeCase OutcomeCases[] = {
    {"PngUnderUnknownExtension", TContent::Png, "image.unknown", FIF_PNG, F::Loaded, true},
    {"PngUnderOtherFormatsExtension", TContent::Png, "image.bmp", FIF_PNG, F::Loaded, true},
    {"GarbageUnderReadableExtension", TContent::Garbage, "image.png", FIF_PNG, F::Damaged, true},
    {"GarbageUnderUnknownExtension", TContent::Garbage, "image.unknown", FIF_UNKNOWN,
     F::UnknownFormat, true},
    {"MissingFileWithReadableExtension", TContent::NoFile, "image.tif", FIF_TIFF, F::CannotRead,
     false},
    {"MissingFileWithUnknownExtension", TContent::NoFile, "image.unknown", FIF_UNKNOWN,
     F::CannotRead, false},
    {"EmptyFile", TContent::Empty, "image.png", FIF_PNG, F::Empty, false},
    {"Fifo", TContent::Fifo, "image.png", FIF_PNG, F::NotAFile, false},
    {"Folder", TContent::Folder, "image.png", FIF_PNG, F::CannotRead, false},
    {"LinkToADevice", TContent::Device, "image.bmp", FIF_BMP, F::NotAFile, false},
};

INSTANTIATE_TEST_SUITE_P(Files, DecoderOutcome, testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What is not a regular file is refused by its type alone, never opened: opening a device
// can act on it (a serial line raises DTR). Opening is what inotify reports.
TEST(DecoderOpen, WhatIsNotARegularFileIsNeverOpened) {
    TTempDir dir;
    const std::string path = dir.File("line.png");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    const TDecodeResult result = DecodeFile(path);
    EXPECT_EQ(result.outcome.status, TLoadStatus::NotAFile);
    alignas(inotify_event) char events[4096];
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
    EXPECT_EQ(errno, EAGAIN);
    close(watch);
}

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
        return DecodeFile(path, {}, limits, control);
    }

    static TTempDir* dir;
};
TTempDir* DecoderLimits::dir = nullptr;

TEST_F(DecoderLimits, AFileThatNeedsLittleLoadsWithinTheDefaultCaps) {
    const TDecodeResult result = Decode("short.dds", TDecoderLimits::Defaults());
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(FreeImage_GetHeight(result.image.get()), 1u << 16);
}

TEST_F(DecoderLimits, MemoryCapFailsALoadThatNeedsMore) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.memoryBytes = uint64_t{48} << 20;
    // The decoder still works under this cap...
    EXPECT_EQ(Decode("small.png", limits).outcome.status, TLoadStatus::Loaded);
    // ...but cannot hold the 64 MiB image.
    const TDecodeResult result = Decode("tall.dds", limits);
    EXPECT_TRUE(IsFailedLoad(result));
    EXPECT_EQ(result.outcome.facts.format, FIF_DDS);
    EXPECT_EQ(result.image, nullptr);
    EXPECT_EQ(result.outcome.status, TLoadStatus::OutOfMemory);
}

TEST_F(DecoderLimits, CpuCapStopsADecoderThatComputesLonger) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.cpuSeconds = 1;
    limits.cpuSecondsPerMegapixel = 0;
    const TDecodeResult result = Decode("tall.dds", limits);
    EXPECT_TRUE(IsFailedLoad(result));
    // The program watching its CPU clock, or the kernel's limit at the same figure, ends it.
    EXPECT_TRUE(result.end == TDecoderEnd::TimedOut ||
                (result.end == TDecoderEnd::Signalled &&
                 (result.signal == SIGXCPU || result.signal == SIGKILL)))
        << result.signal;
    EXPECT_EQ(result.outcome.status, TLoadStatus::TookTooLong);
}

TEST_F(DecoderLimits, WallClockCapKillsADecoderThatTakesLonger) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.wallClock = 200ms;
    limits.wallSecondsPerMegapixel = 0;
    const TDecodeResult result = Decode("tall.dds", limits);
    EXPECT_TRUE(IsFailedLoad(result));
    EXPECT_EQ(result.end, TDecoderEnd::TimedOut);
    EXPECT_EQ(result.outcome.status, TLoadStatus::TookTooLong);
    // The wall clock ended it, not its CPU allowance: it had not spent that.
    EXPECT_LT(result.decoderCpuSeconds, limits.cpuSeconds);
}

// Cancelled while it works, the decoder ends at once and nothing comes back.
TEST_F(DecoderLimits, CancelEndsTheDecoderAtOnce) {
    TDecodeControl control;
    control.onProgress = [&](double progress) {
        if (progress > 0)
            control.Cancel();
    };
    const TDecodeResult result = Decode("tall.dds", TDecoderLimits::Defaults(), &control);
    EXPECT_EQ(result.outcome.status, TLoadStatus::Cancelled);
    EXPECT_TRUE(IsFailedLoad(result));
    EXPECT_EQ(result.image, nullptr);
    EXPECT_TRUE(result.end == TDecoderEnd::Stopped ||
                (result.end == TDecoderEnd::Signalled && result.signal == SIGKILL));
}

TEST_F(DecoderLimits, CancelBeforeTheStartStartsNothing) {
    TDecodeControl control;
    control.Cancel();
    const TDecodeResult result = Decode("small.png", TDecoderLimits::Defaults(), &control);
    EXPECT_EQ(result.outcome.status, TLoadStatus::Cancelled);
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

    const TDecodeResult result = DecodeFile(path);
    EXPECT_TRUE(IsFailedLoad(result));
    EXPECT_EQ(result.outcome.status, TLoadStatus::TooLarge);
    EXPECT_EQ(result.outcome.facts.width, width);
    EXPECT_EQ(result.outcome.facts.height, height);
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
        const TDecodeResult result = DecodeFile(path);
        ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
        EXPECT_EQ(result.outcome.facts.pages, static_cast<uint32_t>(c.pages));
        // The first page is the one loaded.
        EXPECT_EQ(FreeImage_GetWidth(result.image.get()), 16u);
    }
}

// A large image's pixels are the decoder's pages, mapped into the image, not copied: the
// image is still the program's own, to change and to free like any other.
TEST(DecoderPixels, ALargeImageIsMappedInPlaceAndStaysTheProgramsOwn) {
    TTempDir dir;
    const std::string path = dir.File("large.png");
    const TFreeImagePtr source = MakeImage(FIT_BITMAP, 2048, 1024, 32);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), path.c_str(), 0));
    const TFreeImagePtr local(FreeImage_Load(FIF_PNG, path.c_str(), 0));

    TDecodeResult result = DecodeFile(path);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    FIBITMAP* image = result.image.get();
    const size_t bytes = size_t{FreeImage_GetPitch(image)} * FreeImage_GetHeight(image);
    BYTE* middle = FreeImage_GetBits(image) + bytes / 2;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(MappingName(middle).find("pixmeld-pixels"), std::string::npos) << MappingName(middle);
#endif
    ExpectSameImage(local.get(), image);

    // Changed as an image loaded in process is, it ends the same.
    ASSERT_TRUE(FreeImage_Invert(image));
    ASSERT_TRUE(FreeImage_Invert(local.get()));
    ExpectSameImage(local.get(), image);
    result.image.reset();
    EXPECT_EQ(MappingName(middle).find("pixmeld-pixels"), std::string::npos);
}

TEST(DecoderReadiness, ADecoderWaitsAheadOfTheFirstFile) {
    PrepareDecoder();
    EXPECT_TRUE(DecoderReady(std::chrono::minutes(1)));
}

// The decoder started from a session whose hard address-space limit lies below the cap the
// program asks for, as `ulimit -v` leaves it: the decoder loads under the lower limit.
TEST_F(DecoderLimits, LoadsUnderALowerInheritedHardLimit) {
    const std::string decoder = DecoderExecutable();
    ASSERT_FALSE(decoder.empty());
    const TDecoderLimits limits = TDecoderLimits::Defaults();
    const rlim_t inherited = std::min<uint64_t>(limits.memoryBytes / 2, uint64_t{1} << 30);
    const std::string path = dir->File("small.png");
    // Above the numbers the child sets, so that no dup2 overwrites another.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int ours = fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
    const int theirs = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    const int pixelFd = fcntl(memfd_create("pixels", MFD_CLOEXEC), F_DUPFD_CLOEXEC, 10);
    close(ends[0]);
    close(ends[1]);
    ASSERT_TRUE(ours >= 0 && theirs >= 0 && pixelFd >= 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit memory{inherited, inherited};
        char* argv[] = {const_cast<char*>(decoder.c_str()), nullptr};
        char* envp[] = {nullptr};
        if (setrlimit(RLIMIT_AS, &memory) != 0 || dup2(theirs, 3) != 3 || dup2(pixelFd, 4) != 4)
            _exit(100);
        execve(decoder.c_str(), argv, envp);
        _exit(101);
    }
    close(theirs);
    // Once it is ready, the caps and the request with the file's descriptor, as the program
    // sends them.
    std::byte ready[RecordHeaderSize];
    ASSERT_EQ(read(ours, ready, sizeof ready), static_cast<ssize_t>(sizeof ready));
    ASSERT_EQ(RecordKindOf(ready), TRecordKind::Ready);
    ASSERT_TRUE(LimitProcess(pid, limits.MemoryCaps(), limits.cpuSeconds, limits.cpuSeconds));
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const TRequest request{RequestMagic, FIF_PNG, 0, 0};
    ASSERT_TRUE(SendRequest(ours, request, file));
    close(file);
    std::vector<std::byte> output;
    std::byte chunk[4096];
    for (ssize_t got; (got = read(ours, chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            output.insert(output.end(), chunk, chunk + got);
        else if (errno != EINTR)
            break;
    }
    close(ours);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), static_cast<int>(TDecoderExit::Sent));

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
    const TDecodeResult result = DecodeFile(path);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded)
        << "decoder ended " << static_cast<int>(result.end) << ", signal " << result.signal;
    ExpectSameImage(expected.get(), result.image.get());
}

std::string Describe(const TDecodeResult& result) {
    return "decoder ended " + std::to_string(static_cast<int>(result.end)) + ", exit " +
           std::to_string(result.exitCode) + ", signal " + std::to_string(result.signal);
}

struct TWarningCase {
    const char* file;
    TLoadStatus outcome;
    const char* warning; // the first, when there is one
};

void PrintTo(const TWarningCase& c, std::ostream* out) {
    *out << c.file;
}

class DecoderWarnings : public testing::TestWithParam<TWarningCase> {};

// What FreeImage says while it reads reaches the program: a JPEG cut short, by a baseline or
// a progressive writer, loads whole in size and says it ended early; an intact one says
// nothing.
TEST_P(DecoderWarnings, AFileCutShortLoadsAndSaysSo) {
    const TWarningCase& c = GetParam();
    const std::string path = std::string(PIXMELD_TRUNCATED_FIXTURES "/") + c.file;
    const TDecodeResult result = DecodeFile(path);
    ASSERT_TRUE(result.image) << Describe(result);
    EXPECT_EQ(FreeImage_GetWidth(result.image.get()), 128u);
    EXPECT_EQ(FreeImage_GetHeight(result.image.get()), 96u);
    EXPECT_EQ(result.outcome.status, c.outcome);
    EXPECT_TRUE(IsLoaded(result.outcome.status));
    if (c.warning == nullptr) {
        EXPECT_TRUE(result.outcome.facts.warnings.empty());
    } else {
        ASSERT_FALSE(result.outcome.facts.warnings.empty());
        EXPECT_EQ(result.outcome.facts.warnings.front(), c.warning);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecoderWarnings,
                         testing::Values(TWarningCase{"whole.jpg", TLoadStatus::Loaded, nullptr},
                                         TWarningCase{"cut.jpg", TLoadStatus::LoadedIncomplete,
                                                      "Premature end of JPEG file"},
                                         TWarningCase{"cut-progressive.jpg",
                                                      TLoadStatus::LoadedIncomplete,
                                                      "Premature end of JPEG file"}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return ch == '.' || ch == '-'; }, '_');
                             return name;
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
    const TDecodeResult result = DecodeFile(path);
    EXPECT_TRUE(IsFailedLoad(result));
    EXPECT_EQ(result.outcome.facts.format, FIF_PNG);
    EXPECT_EQ(result.end, TDecoderEnd::Exited) << Describe(result);
    EXPECT_EQ(result.exitCode, static_cast<int>(TDecoderExit::ClaimExceedsFile))
        << Describe(result);
    EXPECT_EQ(result.outcome.status, TLoadStatus::Damaged);
}

// A TIFF of 146 bytes whose one strip of 30000 x 30000 RGBA pixels lies past its end. TIFF
// has no bound on pixels a byte, so the claim goes to the loader, which soon reads past the
// end; the 3.6 GB image it would fill is never touched meanwhile.
TEST(DecoderClaims, AClaimTheFileCannotBearFailsWithoutTakingItsMemory) {
    TTempDir dir;
    const std::string path = dir.File("claim.tif");
    const uint32_t side = 30000;
    std::vector<std::byte> tiff;
    const auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff.push_back(static_cast<std::byte>(value >> (8 * i)));
    };
    put('I' | 'I' << 8, 2);
    put(42, 2);
    put(8, 4); // the directory follows
    const uint32_t entries[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 8},
                                   {259, 3, 1},    {262, 3, 2},    {273, 4, 4096},
                                   {277, 3, 4},    {278, 4, side}, {279, 4, 0xFFFFFFFF},
                                   {284, 3, 1},    {338, 3, 2}};
    put(std::size(entries), 2);
    for (const auto& [tag, type, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(1, 4);
        put(value, 4);
    }
    put(0, 4);
    WriteFileBytes(path, tiff);

    const TDecodeResult result = DecodeFile(path);
    EXPECT_TRUE(IsFailedLoad(result));
    EXPECT_EQ(result.outcome.status, TLoadStatus::Damaged) << Describe(result);
    EXPECT_EQ(result.outcome.facts.width, side);
    EXPECT_GT(result.decoderPeakBytes, 0u);
    EXPECT_LT(result.decoderPeakBytes, uint64_t{256} << 20) << Describe(result);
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

    const TDecodeResult result = DecodeFile(path);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded) << Describe(result);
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
