#include "DecoderProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Reset();
            FFd = std::exchange(other.FFd, -1);
        }
        return *this;
    }
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    void Reset() {
        if (FFd >= 0)
            close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

class TMapping {
public:
    TMapping(int fd, size_t size) : FSize(size) {
        if (size > 0) {
            void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            FData = address == MAP_FAILED ? nullptr : static_cast<const std::byte*>(address);
        }
    }
    ~TMapping() {
        if (FData)
            munmap(const_cast<std::byte*>(FData), FSize);
    }
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    bool Failed() const { return FSize > 0 && !FData; }
    // Maps the pages of a range in one call rather than a fault for each.
    void Prefetch(uint64_t offset, uint64_t size) const {
        const uint64_t begin = offset & ~uint64_t{4095};
        if (FData && begin < FSize)
            madvise(const_cast<std::byte*>(FData) + begin,
                    std::min<uint64_t>(FSize - begin, size + (offset - begin)), MADV_POPULATE_READ);
    }
    std::span<const std::byte> Bytes() const {
        return FData ? std::span(FData, FSize) : std::span<const std::byte>();
    }

private:
    const std::byte* FData = nullptr;
    size_t FSize;
};

// The decoder's descriptors 0 to 4 are set by number, so the ones handed to it must lie
// above them or one dup2 could overwrite another.
constexpr int DecoderPipeFd = 3;
constexpr int DecoderPixelFd = 4;
TFd AboveDecoderFds(int fd) {
    TFd original(fd);
    if (fd < 0 || fd > DecoderPixelFd)
        return original;
    return TFd(fcntl(fd, F_DUPFD_CLOEXEC, DecoderPixelFd + 1));
}

class TSpawnSetup {
public:
    TSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

pid_t Spawn(const std::string& executable, const std::vector<std::string>& arguments, int pipeFd,
            int pixelFd) {
    TSpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    const bool ready =
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        // What a loader prints is the file's doing: it must not reach the user's terminal.
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFd, DecoderPipeFd) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, pixelFd, DecoderPixelFd) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, DecoderPixelFd + 1) == 0 &&
        // Nothing the program set up for signals carries over.
        posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0;
    if (!ready)
        return -1;

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // An empty environment: nothing from outside steers the loaders.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                    envp) != 0)
        return -1;
    return pid;
}

int MillisecondsUntil(TClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for the decoder to end, killing it at the deadline, and reaps it.
int Reap(pid_t pid, TClock::time_point deadline, bool& killed) {
    // glibc's wrapper lacks C linkage in C++ here.
    TFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    int status = 0;
    while (!killed) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return status;
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (pidFd.Valid()) {
            pollfd ready{pidFd.Get(), POLLIN, 0};
            poll(&ready, 1, left);
        } else {
            usleep(1000);
        }
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The decoder's records are small but for the image's; this leaves ample room for them.
constexpr size_t MaxOutput = 2 * (RecordHeaderSize + MaxRecordLength);

// One run of the decoder: its records as they come, then its end.
class TDecoderSession {
public:
    TDecoderSession(const std::string& executable, const std::string& fileName,
                    FREE_IMAGE_FORMAT extensionFormat, int flags, const TDecoderLimits& limits)
        : FDeadline(TClock::now() + limits.wallClock) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        FReadEnd = AboveDecoderFds(ends[0]);
        TFd writeEnd = AboveDecoderFds(ends[1]);
        FPixels = AboveDecoderFds(memfd_create("pixmeld-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!FReadEnd.Valid() || !writeEnd.Valid() || !FPixels.Valid())
            return;
        FPid = Spawn(executable,
                     {executable, fileName, std::to_string(extensionFormat), std::to_string(flags),
                      std::to_string(limits.memoryBytes), std::to_string(limits.cpuSeconds)},
                     writeEnd.Get(), FPixels.Get());
        // Ours closes here, so that the decoder's end shows as the end of the pipe.
    }
    ~TDecoderSession() { Finish(); }
    TDecoderSession(const TDecoderSession&) = delete;
    TDecoderSession& operator=(const TDecoderSession&) = delete;

    bool Started() const { return FPid > 0; }
    int PixelFd() const { return FPixels.Get(); }

    // The next whole record, valid until the next call; nothing once the decoder has ended,
    // broken the framing or run out of time.
    std::optional<std::span<const std::byte>> NextRecord() {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FConsumed));
        FConsumed = 0;
        for (;;) {
            const std::optional<size_t> size = RecordSize(FBuffer);
            if (!size) {
                FEnd = TDecoderEnd::BadOutput;
                return std::nullopt;
            }
            if (*size > 0 && FBuffer.size() >= *size) {
                FConsumed = *size;
                return std::span<const std::byte>(FBuffer).first(*size);
            }
            if (!ReadMore())
                return std::nullopt;
        }
    }

    // Reaps the decoder. One that has not closed its end yet is killed at once when
    // stopEarly, else waited for until the deadline.
    void Finish(bool stopEarly = true) {
        if (FPid <= 0)
            return;
        if (stopEarly && !FAtEnd && FEnd == TDecoderEnd::NotStarted)
            FEnd = TDecoderEnd::Stopped;
        bool killed = FEnd != TDecoderEnd::NotStarted;
        if (killed)
            kill(FPid, SIGKILL);
        const int status = Reap(FPid, FDeadline, killed);
        FPid = -1;
        if (FEnd != TDecoderEnd::NotStarted)
            return;
        if (killed) {
            FEnd = TDecoderEnd::TimedOut;
        } else if (WIFEXITED(status)) {
            FEnd = TDecoderEnd::Exited;
            FExitCode = WEXITSTATUS(status);
        } else {
            FEnd = TDecoderEnd::Signalled;
            FSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }

    TDecoderEnd End() const { return FEnd; }
    int ExitCode() const { return FExitCode; }
    int Signal() const { return FSignal; }

private:
    bool ReadMore() {
        std::byte chunk[1 << 16];
        for (;;) {
            const int left = MillisecondsUntil(FDeadline);
            if (left == 0) {
                FEnd = TDecoderEnd::TimedOut;
                return false;
            }
            pollfd ready{FReadEnd.Get(), POLLIN, 0};
            const int polled = poll(&ready, 1, left);
            if (polled < 0 && errno != EINTR)
                return false;
            if (polled <= 0)
                continue;
            const ssize_t got = read(FReadEnd.Get(), chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                FAtEnd = true;
                return false;
            }
            FRead += static_cast<size_t>(got);
            if (FRead > MaxOutput) {
                FEnd = TDecoderEnd::BadOutput;
                return false;
            }
            FBuffer.insert(FBuffer.end(), chunk, chunk + got);
            return true;
        }
    }

    TClock::time_point FDeadline;
    TFd FReadEnd;
    TFd FPixels;
    pid_t FPid = -1;
    std::vector<std::byte> FBuffer;
    size_t FConsumed = 0;
    size_t FRead = 0;
    bool FAtEnd = false;
    TDecoderEnd FEnd = TDecoderEnd::NotStarted;
    int FExitCode = 0;
    int FSignal = 0;
};

// The pixels' shared memory, once the decoder has set its size: sealed, so that nobody can
// shrink it under the mapping, and mapped whole.
std::unique_ptr<TMapping> MapPixels(int pixelFd, const TDecoderLimits& limits) {
    struct stat info {};
    if (fcntl(pixelFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        fstat(pixelFd, &info) != 0 || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > limits.memoryBytes)
        return nullptr;
    auto mapping = std::make_unique<TMapping>(pixelFd, static_cast<size_t>(info.st_size));
    return mapping->Failed() ? nullptr : std::move(mapping);
}

// Reads the records that follow detection into an image, copying its pixels as the
// decoder reports them written; none when anything is amiss.
TFreeImagePtr ReceiveImage(TDecoderSession& session, const TDecoderLimits& limits) {
    TFreeImagePtr preallocated;
    std::optional<TPendingImage> pending;
    std::unique_ptr<TMapping> pixels;
    while (const auto record = session.NextRecord()) {
        switch (RecordKindOf(*record)) {
        case TRecordKind::Layout: {
            const std::optional<TLayout> layout = DecodeLayout(*record);
            if (!layout || pending || preallocated)
                return nullptr;
            preallocated = AllocateLayout(*layout, limits.wire, limits.preallocateBytes);
            break;
        }
        case TRecordKind::Image:
            if (pending || !(pixels = MapPixels(session.PixelFd(), limits)))
                return nullptr;
            pending =
                PrepareImage(*record, limits.wire, pixels->Bytes().size(), std::move(preallocated));
            if (!pending)
                return nullptr;
            for (const TPendingImage::TTarget& target : pending->Targets())
                pixels->Prefetch(target.offset, target.size);
            break;
        case TRecordKind::Progress: {
            const std::optional<uint64_t> written = DecodeProgress(*record);
            if (!written || !pending || !pending->CopyPixels(pixels->Bytes(), *written))
                return nullptr;
            if (*written >= pending->PixelBytes()) {
                // The decoder has nothing more to say; it must end as it should.
                session.Finish(false);
                if (session.End() != TDecoderEnd::Exited || session.ExitCode() != 0)
                    return nullptr;
                return pending->Take();
            }
            break;
        }
        default:
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace

TDecoderLimits TDecoderLimits::Defaults() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t physical =
        pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t{4} << 30;
    return {physical / 2, 30, std::chrono::seconds(60), {}, uint64_t{256} << 20};
}

bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // The build folder may have been named to CMake through a link, while the running
    // program's path is always the real one.
    std::error_code error;
    const fs::path realFile = fs::weakly_canonical(file, error);
    if (error)
        return false;
    const fs::path realFolder = fs::canonical(folder, error);
    if (error)
        return false;
    const auto [folderEnd, fileAt] =
        std::mismatch(realFolder.begin(), realFolder.end(), realFile.begin(), realFile.end());
    return folderEnd == realFolder.end() && fileAt != realFile.end();
}

std::string DecoderExecutable() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::vector<fs::path> candidates;
    // An executable of a build tree runs the decoder of the same build; an installed one
    // the decoder beside it, or in the libexec folder of its installation.
    if (IsInsideFolder(self, PIXMELD_BUILD_DIR))
        candidates.emplace_back(PIXMELD_DECODER_BUILD_PATH);
    candidates.push_back(self.parent_path() / "pixmeld-decoder");
    candidates.push_back(self.parent_path() / PIXMELD_DECODER_FROM_BIN);
    for (const fs::path& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    return {};
}

TDecodeResult DecodeInSubprocess(const std::string& fileName, FREE_IMAGE_FORMAT extensionFormat,
                                 int flags, const TDecoderLimits& limits) {
    TDecodeResult result;
    const bool extensionReadable =
        extensionFormat != FIF_UNKNOWN && FreeImage_FIFSupportsReading(extensionFormat);
    // What a detection that failed gives, until the decoder reports one.
    result.status = extensionReadable ? TDecodeStatus::Failed : TDecodeStatus::UnknownFormat;
    result.format = extensionReadable ? extensionFormat : FIF_UNKNOWN;

    const std::string executable = DecoderExecutable();
    if (executable.empty())
        return result;
    TDecoderSession session(executable, fileName, extensionFormat, flags, limits);
    const auto record = session.Started() ? session.NextRecord() : std::nullopt;
    const std::optional<FREE_IMAGE_FORMAT> detected =
        record ? DecodeDetected(*record) : std::nullopt;
    if (detected && *detected >= FIF_UNKNOWN && *detected < FreeImage_GetFIFCount()) {
        const FREE_IMAGE_FORMAT format = *detected != FIF_UNKNOWN ? *detected : extensionFormat;
        result.format = format;
        if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
            result.status = TDecodeStatus::UnknownFormat;
        } else {
            result.status = TDecodeStatus::Failed;
            result.image = ReceiveImage(session, limits);
            if (result.image)
                result.status = TDecodeStatus::Loaded;
        }
    }
    session.Finish();
    result.end = session.End();
    result.exitCode = session.ExitCode();
    result.signal = session.Signal();
    return result;
}
