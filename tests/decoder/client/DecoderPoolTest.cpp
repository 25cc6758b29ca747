// The program's side of the decoder driven with a stand-in that misbehaves on command:
// opens at once, a decoder that cannot start or lock itself down, and one that died while
// it waited.
#include "DecoderPool.h"
#include "DecodeTesting.h"
#include "DecoderOpen.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder with the stand-in in it, its queue of commands, and files that tell it what to do.
class TStandIn {
public:
    TStandIn() { fs::create_directories(fs::path(FDir.File("queue"))); }
    std::string Executable() const { return FDir.File("decoder"); }
    std::string Path(const std::string& name) const { return FDir.File(name); }
    void Install() const { fs::create_symlink(PIXMELD_STAND_IN_DECODER, Executable()); }
    // What the next decoder started does before its request.
    void Queue(const std::string& command) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d", ++FQueued);
        std::ofstream(FDir.File("queue/" + std::string(name))) << command << '\n';
    }
    // How many decoders were given a file.
    size_t Received() const {
        std::error_code error;
        const fs::directory_iterator received(FDir.File("received"), error);
        return error ? 0 : static_cast<size_t>(std::distance(received, fs::directory_iterator()));
    }
    // A file whose first line the decoder that gets it obeys.
    std::string File(const std::string& name, const std::string& command) const {
        const std::string path = FDir.File(name);
        std::ofstream(path) << command << '\n';
        return path;
    }
    std::string Fifo(const std::string& name) const {
        const std::string path = FDir.File(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

private:
    TTempDir FDir;
    int FQueued = 0;
};

TDecodeResult Open(TDecoderPool& pool, const std::string& path, TDecodeControl* control = nullptr) {
    return DecodeFileWithPool(pool, path, TLoadRequest{}, TDecoderLimits::Defaults(), control);
}

TEST(DecoderPool, OpensAtOnceEachHaveTheirOwnDecoder) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const std::string gate = standIn.Fifo("gate");
    const std::string slow = standIn.File("slow.bmp", "gate " + gate);
    // The test's end of the gate: the slow decoder writes to it once inside its decode, and
    // goes on once it is closed.
    TFd gateEnd(open(gate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int slowEnded[2];
    ASSERT_TRUE(gateEnd.Valid());
    ASSERT_EQ(pipe2(slowEnded, O_CLOEXEC), 0);
    const TFd slowEndedRead(slowEnded[0]);
    std::vector<std::future<TDecodeResult>> quick;
    auto slowOpen = std::async(std::launch::async, [&, done = TFd(slowEnded[1])]() mutable {
        TDecodeResult result = Open(*pool, slow);
        done.Reset();
        return result;
    });
    // Should the slow decoder end before it is inside, its open ends, and so does the wait.
    pollfd inside[] = {{gateEnd.Get(), POLLIN, 0}, {slowEndedRead.Get(), POLLIN, 0}};
    ASSERT_EQ(poll(inside, 2, -1), 1);
    ASSERT_NE(inside[0].revents & POLLIN, 0) << "the slow open ended before its decode";
    for (int i = 0; i < 3; ++i)
        quick.push_back(std::async(std::launch::async, [&, i] {
            return Open(*pool, standIn.File("quick" + std::to_string(i) + ".bmp", "image"));
        }));
    for (auto& open : quick)
        EXPECT_EQ(open.get().outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(slowOpen.wait_for(0s), std::future_status::timeout);
    gateEnd.Reset();
    EXPECT_EQ(slowOpen.get().outcome.status, TLoadStatus::Loaded);
}

TEST(DecoderPool, AFailedStartFailsThatOpenOnlyWithItsOwnReason) {
    TStandIn standIn;
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const std::string file = standIn.File("image.bmp", "image");
    // Several at once, while no decoder can start: each returns.
    std::vector<std::future<TDecodeResult>> opens;
    for (int i = 0; i < 3; ++i)
        opens.push_back(std::async(std::launch::async, [&] { return Open(*pool, file); }));
    for (auto& open : opens) {
        const TDecodeResult result = open.get();
        EXPECT_EQ(result.outcome.status, TLoadStatus::ReaderNotStarted);
        EXPECT_TRUE(IsFailedLoad(result));
    }
    standIn.Install();
    EXPECT_EQ(Open(*pool, file).outcome.status, TLoadStatus::Loaded);
}

TEST(DecoderPool, ADecoderThatCannotLockItselfDownIsNotGivenTheFile) {
    TStandIn standIn;
    standIn.Install();
    standIn.Queue("exit 2");
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const std::string file = standIn.File("image.bmp", "image");
    EXPECT_EQ(Open(*pool, file).outcome.status, TLoadStatus::ReaderNotSecured);
    EXPECT_EQ(Open(*pool, file).outcome.status, TLoadStatus::Loaded);
}

TEST(DecoderPool, AWaitingDecoderFoundDeadIsReplacedOnce) {
    TStandIn standIn;
    standIn.Install();
    standIn.Queue("exit 9");
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    // Its socket reads as closed once it has ended: it was waiting, and died.
    static_cast<void>(pool->Ready(1min));
    const TDecodeResult result = Open(*pool, standIn.File("image.bmp", "image"));
    EXPECT_EQ(result.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(standIn.Received(), 1u);
}

// The program ends with its pool: the waiting decoder is ended and reaped by then, even one
// that would wait for ever once its socket closes, so that nothing is left of it, not even a
// zombie, and the pool never waits for it to end on its own.
TEST(DecoderPool, ItsEndKillsAndReapsTheWaitingDecoder) {
    TStandIn standIn;
    standIn.Install();
    standIn.Queue("deaf");
    auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    ASSERT_TRUE(pool->Ready(1min));
    const fs::directory_iterator waiting(standIn.Path("waiting"));
    ASSERT_NE(waiting, fs::directory_iterator());
    const pid_t pid = std::stoi(waiting->path().filename().string());
    // Not reaped yet, so the number is still the decoder's.
    const TFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    ASSERT_TRUE(pidFd.Valid());

    pool.reset();
    siginfo_t info{};
    const int waited = waitid(P_PIDFD, static_cast<id_t>(pidFd.Get()), &info, WEXITED | WNOHANG);
    // Reaped: it is no child of this process any more.
    const int error = waited == 0 ? 0 : errno;
    EXPECT_EQ(error, ECHILD) << "the decoder is still there, " << (info.si_pid ? "ended" : "alive");
    // No other decoder of the pool's is left either.
    EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
    if (waited == 0) {
        syscall(SYS_pidfd_send_signal, pidFd.Get(), SIGKILL, nullptr, 0);
        waitid(P_PIDFD, static_cast<id_t>(pidFd.Get()), &info, WEXITED);
    }
}

TEST(DecoderPool, ADecoderThatDiesWithTheFileIsNotGivenItAgain) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const TDecodeResult result = Open(*pool, standIn.File("image.bmp", "die"));
    EXPECT_EQ(result.outcome.status, TLoadStatus::Damaged);
    EXPECT_EQ(result.end, TDecoderEnd::Signalled);
    EXPECT_EQ(standIn.Received(), 1u);
}

// A decoder that writes on once it has sent its image is gone before the image is handed
// over, so that what it writes cannot reach pixels mapped from its memory.
TEST(DecoderPool, ADecoderThatWritesOnIsGoneBeforeItsImageIsHandedOver) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps every block, so pixels are copied";
#endif
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const TDecodeResult result = Open(*pool, standIn.File("image.bmp", "scribble"));
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    const fs::directory_iterator received(fs::path(standIn.Executable()).parent_path() /
                                          "received");
    ASSERT_NE(received, fs::directory_iterator());
    const pid_t decoder = std::stoi(received->path().filename().string());
    // Reaped, not only killed.
    EXPECT_EQ(kill(decoder, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Caps that make a stand-in's CPU time count: a second, and a second a megapixel of at
// most one declared megapixel; the wall clock far away, so that only CPU time decides.
TDecoderLimits CpuLimits(double secondsPerMegapixel = 1) {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.cpuSeconds = 1;
    limits.cpuSecondsPerMegapixel = secondsPerMegapixel;
    limits.declaredPixelsCeiling = uint64_t{1} << 20;
    limits.wallClock = std::chrono::hours(1);
    return limits;
}

// Runs check in a child process without CAP_SYS_RESOURCE, as users run the program; the
// child's failures are reported through its exit status.
void WithoutRaisingLimits(const std::function<void()>& check) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        bool dropped = syscall(SYS_capget, &header, caps) == 0;
        for (auto& cap : caps) {
            const auto bit = CAP_TO_MASK(CAP_SYS_RESOURCE);
            if (&cap == &caps[CAP_TO_INDEX(CAP_SYS_RESOURCE)]) {
                cap.effective &= ~bit;
                cap.permitted &= ~bit;
                cap.inheritable &= ~bit;
            }
        }
        dropped = dropped && syscall(SYS_capset, &header, caps) == 0;
        // Raising a hard limit must now be refused.
        rlimit cpu{};
        getrlimit(RLIMIT_NOFILE, &cpu);
        const rlimit higher{cpu.rlim_cur, cpu.rlim_max + 1};
        dropped =
            dropped && (cpu.rlim_max == RLIM_INFINITY || setrlimit(RLIMIT_NOFILE, &higher) != 0);
        if (!dropped)
            _exit(2);
        check();
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the child kept CAP_SYS_RESOURCE";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed in the child; see its output above";
}

// A decoder that ignores SIGXCPU and declares a huge image is killed by the program once
// it has spent the allowance of the work that counts, whatever it declared.
TEST(DecoderTime, TheProgramKillsADecoderThatSpendsItsAllowance) {
    TStandIn standIn;
    standIn.Install();
    const std::string file = standIn.File("spin.bmp", "spin 1073741824");
    WithoutRaisingLimits([&] {
        const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
        const TDecoderLimits limits = CpuLimits();
        const TDecodeResult result =
            DecodeFileWithPool(*pool, file, TLoadRequest{}, limits, nullptr);
        EXPECT_EQ(result.outcome.status, TLoadStatus::TookTooLong);
        // Killed by the program, not by the kernel's hard limit behind it.
        EXPECT_EQ(result.end, TDecoderEnd::TimedOut);
        const double allowance = limits.CpuSecondsFor(limits.declaredPixelsCeiling);
        EXPECT_GE(result.decoderCpuSeconds, allowance - 0.5);
        EXPECT_LT(result.decoderCpuSeconds, allowance + 1);
    });
}

// However many threads a decoder spins on, the program stops it when they have spent its
// allowance between them, before the kernel's hard limit behind.
TEST(DecoderTime, ThreadsSpendNoMoreThanTheAllowanceBetweenThem) {
    TStandIn standIn;
    standIn.Install();
    const std::string file = standIn.File("spin.bmp", "spin 1073741824 8");
    WithoutRaisingLimits([&] {
        const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
        const TDecoderLimits limits = CpuLimits();
        const TDecodeResult result =
            DecodeFileWithPool(*pool, file, TLoadRequest{}, limits, nullptr);
        EXPECT_EQ(result.outcome.status, TLoadStatus::TookTooLong);
        EXPECT_EQ(result.end, TDecoderEnd::TimedOut);
        const double allowance = limits.CpuSecondsFor(limits.declaredPixelsCeiling);
        EXPECT_LT(result.decoderCpuSeconds, allowance * 1.1 + 0.2);
    });
}

// Under an inherited hard CPU limit the allowance still grows with the declared work, up to
// that limit and never above it.
TEST(DecoderTime, AnInheritedCpuLimitLetsTheAllowanceGrow) {
    TStandIn standIn;
    standIn.Install();
    // A megapixel declared at 3 s a megapixel allows 4 s; the work takes 2.5 s, more than
    // the allowance before the layout came (1 s).
    const std::string file = standIn.File("busy.bmp", "busy 2500 1048576");
    WithoutRaisingLimits([&] {
        const rlimit inherited{6, 6};
        ASSERT_EQ(setrlimit(RLIMIT_CPU, &inherited), 0);
        const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
        const TDecodeResult result =
            DecodeFileWithPool(*pool, file, TLoadRequest{}, CpuLimits(3), nullptr);
        EXPECT_EQ(result.outcome.status, TLoadStatus::Loaded);
    });
}

TEST(DecoderTime, ADecoderThatClosesItsSocketAndLingersGetsAShortGrace) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    TDecoderLimits limits = TDecoderLimits::Defaults();
    // Were the grace not taken, the open would wait this long.
    limits.wallClock = std::chrono::hours(1);
    const TDecodeResult result =
        DecodeFileWithPool(*pool, standIn.File("linger.bmp", "linger"), TLoadRequest{}, limits);
    EXPECT_EQ(result.end, TDecoderEnd::TimedOut);
    EXPECT_NE(result.outcome.status, TLoadStatus::Loaded);
}

TEST(DecoderTime, ADecoderThatFloodsIsStopped) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const TDecodeResult result = Open(*pool, standIn.File("flood.bmp", "flood"));
    EXPECT_EQ(result.end, TDecoderEnd::BadOutput);
    EXPECT_EQ(result.outcome.status, TLoadStatus::Damaged);
}

struct TWarningCase {
    const char* name;
    const char* command;
    TLoadStatus outcome;
    size_t warnings;
};

void PrintTo(const TWarningCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderWarnings : public testing::TestWithParam<TWarningCase> {};

// The program takes as many warnings as a decoder sends, before the image: more is a
// decoder gone wrong, and its image is refused; one after the image is never heard.
TEST_P(DecoderWarnings, AreTakenOnlyAsTheWireAllows) {
    const TWarningCase& c = GetParam();
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const TDecodeResult result = Open(*pool, standIn.File("warned.bmp", c.command));
    EXPECT_EQ(result.outcome.status, c.outcome);
    EXPECT_EQ(result.image != nullptr, IsLoaded(c.outcome));
    EXPECT_EQ(result.outcome.facts.warnings.size(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, DecoderWarnings,
    testing::Values(TWarningCase{"AsManyAsSent", "warn 16 Premature end of JPEG file",
                                 TLoadStatus::LoadedIncomplete, 16},
                    TWarningCase{"OtherWordsLoadPlainly", "warn 2 Unknown APP14 marker",
                                 TLoadStatus::Loaded, 2},
                    TWarningCase{"OneTooMany", "warn 17 Premature end of JPEG file",
                                 TLoadStatus::Damaged, 0},
                    TWarningCase{"AfterTheImageIsNotHeard", "warnlate Premature end of JPEG file",
                                 TLoadStatus::Loaded, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's work follows the image it accepts, not the shared memory the decoder
// claims: pixels a GiB into it cost the program no more than pixels at its start.
TEST(DecoderWork, PixelsFarIntoTheSharedMemoryCostOnlyTheirOwnPages) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    // Caps that let the stand-in reach that far on any machine, without a declaration.
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.memoryBytes = uint64_t{4} << 30;
    limits.undeclaredBytes = limits.memoryBytes;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const TDecodeResult result =
        DecodeFileWithPool(*pool, standIn.File("far.bmp", "far"), TLoadRequest{}, limits);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded);
    EXPECT_EQ(FreeImage_GetWidth(result.image.get()), 4u);
    // A GiB would be 262144 pages.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 20000);
}

struct TLieCase {
    const char* name;
    const char* file;
    const char* command;
    bool loaded;
};

void PrintTo(const TLieCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderLies : public testing::TestWithParam<TLieCase> {};

// The program holds what a decoder taken over by its file declares and sends to the bounds
// the file and the wire set, whatever the decoder itself checked: no image that the file
// could not hold or that is not of its declared layout, no profile beyond any real one's
// size, no count beyond what a decoder counts. What an honest decoder may do still loads.
TEST_P(DecoderLies, AreHeldToTheBoundsTheProgramKnows) {
    const TLieCase& c = GetParam();
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const TDecodeResult result = DecodeFileWithPool(*pool, standIn.File(c.file, c.command),
                                                    TLoadRequest{}, TDecoderLimits::Defaults());
    EXPECT_EQ(result.image != nullptr, c.loaded) << LoadStatusName(result.outcome.status);
    EXPECT_EQ(result.outcome.status, c.loaded ? TLoadStatus::Loaded : TLoadStatus::Damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, DecoderLies,
    testing::Values(
        // A PNG of some forty bytes holds no more than about five million pixels.
        TLieCase{"AClaimTheFileCannotBear", "tiny.png", "lie png layout 32768 32768 32 ask", false},
        TLieCase{"AnImageLargerThanTheFileHolds", "tiny.png", "lie png image 4096 4096 8", false},
        TLieCase{"AnImageLargerThanItsLayout", "big.bmp", "lie layout 64 64 24 image 4096 4096 24",
                 false},
        TLieCase{"AnImageOfAnotherSizeThanItsLayout", "other.bmp",
                 "lie layout 64 64 24 image 64 65 24", false},
        TLieCase{"AnImageOfItsLayoutTurned", "turned.bmp", "lie layout 64 32 24 image 32 64 24",
                 true},
        TLieCase{"AnImageOfItsLayoutWidened", "widened.bmp", "lie layout 64 64 4 image 64 64 8",
                 true},
        TLieCase{"AnImageOfItsLayoutConvertedFromCmyk", "cmyk.bmp",
                 "lie layout 64 64 32 image 64 64 24", true},
        TLieCase{"AProfileLargerThanAny", "profile.bmp", "lie profile 5242880", false},
        TLieCase{"AProfileOfARealSize", "real.bmp", "lie profile 500000", true},
        TLieCase{"PagesBeyondTheCount", "pages.bmp", "lie facts 4294967295 0", false},
        TLieCase{"AFactWithNoName", "fact.bmp", "lie facts 1 1024", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TMemoryCase {
    const char* name;
    const char* command;
    // What it may hold, and less than it holds, in MiB: the allowance before it asked for
    // more, or the one of a smaller declaration.
    uint64_t allowedMiB;
    uint64_t belowMiB;
};

void PrintTo(const TMemoryCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderMemory : public testing::TestWithParam<TMemoryCase> {};

// A decoder taken over by its file, inside the real lock-down, holds no more than the program
// allows for the image it declared: 128 MiB before any declaration, the image's need once
// it asks (128 MiB and twelve times the image), and never more than the 512 MiB ceiling.
TEST_P(DecoderMemory, FollowsTheImageTheDecoderDeclares) {
    const TMemoryCase& c = GetParam();
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    constexpr uint64_t MiB = uint64_t{1} << 20;
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.memoryBytes = 512 * MiB;
    limits.undeclaredBytes = 128 * MiB;
    const TDecodeResult result =
        DecodeFileWithPool(*pool, standIn.File("hold.bmp", c.command), TLoadRequest{}, limits);
    EXPECT_EQ(result.image, nullptr);
    ASSERT_EQ(result.outcome.facts.warnings.size(), 1u)
        << "the stand-in said nothing of what it held";
    const std::string& said = result.outcome.facts.warnings.front();
    ASSERT_EQ(said.rfind("held ", 0), 0u) << said;
    const uint64_t held = std::stoull(said.substr(5));
    EXPECT_LE(held, c.allowedMiB * MiB);
    EXPECT_GT(held, c.belowMiB * MiB);
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, DecoderMemory,
    testing::Values(
        TMemoryCase{"NothingDeclared", "hold", 128, 64},
        TMemoryCase{"ASmallImageAsksInVain", "hold layout 64 64 24 ask", 128, 64},
        // 4 MiB of pixels.
        TMemoryCase{"ALargerImageGetsItsNeed", "hold layout 1024 1024 32 ask", 176, 128},
        TMemoryCase{"AHugeImageGetsTheCeiling", "hold layout 30000 30000 32 ask", 512, 176},
        // A format without a header read declares nothing.
        TMemoryCase{"AFormatWithoutAHeaderGetsTheCeiling", "hold gif ask", 512, 176},
        TMemoryCase{"ALayoutWithoutAskingGetsNothingMore", "hold layout 1024 1024 32", 128, 64}),
    [](const auto& info) { return std::string(info.param.name); });

struct TCountedCase {
    const char* name;
    uint64_t declared;
    FREE_IMAGE_FORMAT format;
    uint64_t fileBytes;
    uint64_t counted;
};

void PrintTo(const TCountedCase& c, std::ostream* out) {
    *out << c.name;
}

class CountedWork : public testing::TestWithParam<TCountedCase> {};

// Declared work counts only within bounds: the format's pixels a byte where it has one,
// else a fixed ceiling; so a tiny file, or one that grows while read, gets no huge cap.
TEST_P(CountedWork, StaysWithinBounds) {
    const TCountedCase& c = GetParam();
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.declaredPixelsCeiling = uint64_t{128} << 20;
    EXPECT_EQ(limits.CountedPixels(c.declared, c.format, c.fileBytes), c.counted);
}

constexpr uint64_t GiPixels = uint64_t{1} << 30;
const TCountedCase CountedCases[] = {
    {"TinyExrClaimingAGigapixel", GiPixels, FIF_EXR, 94, uint64_t{128} << 20},
    {"TinyPngClaimingAGigapixel", GiPixels, FIF_PNG, 100, 100 * (uint64_t{1} << 17)},
    {"PhotoWithinBounds", 24'000'000, FIF_JPEG, 8'000'000, 24'000'000},
    {"LargePngWithinItsRatio", 100'000'000, FIF_PNG, 50'000'000, 100'000'000},
    {"FormatNotYetKnown", UINT64_MAX, FIF_UNKNOWN, 100, uint64_t{128} << 20},
    {"NeverAboveTheWireCap", UINT64_MAX, FIF_UNKNOWN, uint64_t{1} << 40, GiPixels},
};

INSTANTIATE_TEST_SUITE_P(Claims, CountedWork, testing::ValuesIn(CountedCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A file FreeImage's loader fails on is given to a fresh decoder for the format's own reader,
// once; a file that reader already failed on is not given to it again. The stand-in says it
// read BMP, whose home has a reader of its own.
struct TSecondReaderCase {
    const char* label;
    const char* command;
    TLoadRequest request;
    size_t decoders;
};

void PrintTo(const TSecondReaderCase& c, std::ostream* out) {
    *out << c.label;
}

class SecondReader : public testing::TestWithParam<TSecondReaderCase> {};

TEST_P(SecondReader, IsTriedOnlyWhereTheFirstReaderWasFreeImages) {
    const TSecondReaderCase& c = GetParam();
    TStandIn standIn;
    standIn.Install();
    const auto pool = std::make_unique<TDecoderPool>(standIn.Executable());
    const std::string file = standIn.File("refused.bmp", c.command);
    const TDecodeResult result =
        DecodeFileWithPool(*pool, file, c.request, TDecoderLimits::Defaults(), nullptr);
    EXPECT_EQ(result.outcome.status, TLoadStatus::Damaged);
    EXPECT_EQ(result.image, nullptr);
    EXPECT_EQ(standIn.Received(), c.decoders);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, SecondReader,
    testing::Values(TSecondReaderCase{"FreeImagesRefusalIsReadAgain", "refuse",
                                      TLoadRequest{0, WindowAsks, TReader::First, {}}, 2},
                    TSecondReaderCase{"TheOwnReadersRefusalIsNot", "own refuse",
                                      TLoadRequest{0, WindowAsks, TReader::First, {}}, 1},
                    TSecondReaderCase{
                        "NotWithoutTheAsk", "refuse",
                        TLoadRequest{0, WindowAsks & ~AskSecondReader, TReader::First, {}}, 1}),
    [](const auto& info) { return std::string(info.param.label); });
