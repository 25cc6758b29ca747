#include "DecoderProcess.h"

#include "DecoderExit.h"
#include "LargeBlocks.h"
#include "Limits.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

constexpr uint64_t PageSize = 4096;

// The pixels' shared memory as the program reads it: mapped, or for a small one read, which
// spares the mapping's page faults and its unmapping.
class TMapping {
public:
    static constexpr size_t ReadBelow = size_t{1} << 20;

    TMapping(int fd, size_t size) : FFd(fd), FSize(size) {
        if (size < ReadBelow) {
            FCopy.resize(size);
            FData = FCopy.data();
        } else if (size > 0) {
            void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            FData = address == MAP_FAILED ? nullptr : static_cast<const std::byte*>(address);
        }
    }
    ~TMapping() {
        if (FData && FCopy.empty())
            munmap(const_cast<std::byte*>(FData), FSize);
    }
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    bool Failed() const { return FSize > 0 && !FData; }
    // Gives back pages the program has copied: the decoder has done with them. A memory
    // that was read has none left to give.
    void GiveBack(uint64_t offset, uint64_t size) const {
        if (FCopy.empty())
            fallocate(FFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                      static_cast<off_t>(size));
    }
    // Makes a range readable at once: maps its pages in one call rather than a fault for
    // each, or reads it. False when it cannot be read.
    bool Fetch(uint64_t offset, uint64_t size) {
        if (!FData || offset > FSize || size > FSize - offset)
            return false;
        if (!FCopy.empty()) {
            while (size > 0) {
                const ssize_t got =
                    pread(FFd, FCopy.data() + offset, size, static_cast<off_t>(offset));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                offset += static_cast<uint64_t>(got);
                size -= static_cast<uint64_t>(got);
            }
            return true;
        }
        const uint64_t begin = offset & ~(PageSize - 1);
        if (begin < FSize)
            madvise(const_cast<std::byte*>(FData) + begin,
                    std::min<uint64_t>(FSize - begin, size + (offset - begin)), MADV_POPULATE_READ);
        return true;
    }
    std::span<const std::byte> Bytes() const {
        return FData ? std::span(FData, FSize) : std::span<const std::byte>();
    }

private:
    int FFd;
    const std::byte* FData = nullptr;
    size_t FSize;
    std::vector<std::byte> FCopy;
};

// The decoder's descriptors 0 to 4 are set by number, so the ones handed to it must lie
// above them or one dup2 could overwrite another.
constexpr int DecoderSocketFd = 3;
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

pid_t Spawn(const std::string& executable, int socketFd, int pixelFd) {
    TSpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    const bool ready =
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        // What a loader prints is the file's doing: it must not reach the user's terminal.
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, socketFd, DecoderSocketFd) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, pixelFd, DecoderPixelFd) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, DecoderPixelFd + 1) == 0 &&
        // Nothing the program set up for signals carries over.
        posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0;
    if (!ready)
        return -1;

    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    // An empty environment: nothing from outside steers the loaders.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv, envp) != 0)
        return -1;
    return pid;
}

int PidFdOpen(pid_t pid) {
    // glibc's wrapper lacks C linkage in C++ here.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void Kill(int pidFd, pid_t pid) {
    // Through the pidfd the signal cannot reach another process that took the number.
    if (pidFd < 0 || syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0) != 0)
        kill(pid, SIGKILL);
}

// A decoder started ahead of need, waiting for its file.
struct TSpare {
    pid_t pid = -1;
    TFd pidFd;
    TFd socket;
    TFd pixels;
};

std::unique_ptr<TSpare> StartSpare(const std::string& executable) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    auto spare = std::make_unique<TSpare>();
    spare->socket = AboveDecoderFds(ends[0]);
    const TFd theirs = AboveDecoderFds(ends[1]);
    spare->pixels =
        AboveDecoderFds(memfd_create("pixmeld-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!spare->socket.Valid() || !theirs.Valid() || !spare->pixels.Valid())
        return nullptr;
    spare->pid = Spawn(executable, theirs.Get(), spare->pixels.Get());
    if (spare->pid <= 0)
        return nullptr;
    spare->pidFd = TFd(PidFdOpen(spare->pid));
    return spare;
}

// Keeps one decoder waiting. The decoders are started from a thread of its own that lives
// as long as the program: a decoder is killed when the thread that started it ends.
class TSpareKeeper {
public:
    static TSpareKeeper& Instance() {
        static TSpareKeeper keeper;
        return keeper;
    }

    // The waiting decoder, started now if none waits; none when no decoder can be started.
    // The next is started once this one's work is done (Prepare): started at once, it would
    // take the processor from the work it is to follow.
    std::unique_ptr<TSpare> Take() {
        std::unique_lock guard(FLock);
        if (FExecutable.empty())
            return nullptr;
        if (!FSpare) {
            FWanted = true;
            FChanged.notify_all();
            FChanged.wait(guard, [this] { return FSpare || FFailed; });
        }
        std::unique_ptr<TSpare> spare = std::move(FSpare);
        FFailed = false;
        FWanted = false;
        return spare;
    }

    void Prepare() {
        std::lock_guard guard(FLock);
        FWanted = true;
        FChanged.notify_all();
    }

    // A decoder that was killed and is left to reap.
    void Retire(pid_t pid, TFd pidFd) {
        std::lock_guard guard(FLock);
        FRetired.emplace_back(pid, std::move(pidFd));
    }

    bool Ready(std::chrono::milliseconds timeout) {
        const auto deadline = TClock::now() + timeout;
        int socket = -1;
        {
            std::unique_lock guard(FLock);
            FWanted = true;
            FChanged.notify_all();
            if (!FChanged.wait_until(guard, deadline, [this] { return FSpare || FFailed; }) ||
                !FSpare)
                return false;
            socket = FSpare->socket.Get();
        }
        // Its first word says it is ready; the spare stays where it is until taken, and
        // nobody but this thread and the next Take reads from it.
        pollfd ready{socket, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        return poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1 &&
               (ready.revents & POLLIN) != 0;
    }

private:
    TSpareKeeper() : FExecutable(DecoderExecutable()) {
        if (!FExecutable.empty())
            FThread = std::thread([this] { Run(); });
    }
    ~TSpareKeeper() {
        {
            std::lock_guard guard(FLock);
            FStopping = true;
            FChanged.notify_all();
            ReapRetired(true);
        }
        if (FThread.joinable())
            FThread.join();
    }

    // Reaps the retired decoders that have ended, or all of them, with the lock held.
    void ReapRetired(bool all) {
        for (auto it = FRetired.begin(); it != FRetired.end();) {
            int status = 0;
            pid_t done;
            do {
                done = waitpid(it->first, &status, all ? 0 : WNOHANG);
            } while (done < 0 && errno == EINTR);
            if (done == 0) {
                ++it;
                continue;
            }
            it = FRetired.erase(it);
        }
    }

    void Run() {
        std::unique_lock guard(FLock);
        for (;;) {
            FChanged.wait(guard, [this] { return FStopping || (FWanted && !FSpare); });
            if (FStopping)
                return;
            guard.unlock();
            std::unique_ptr<TSpare> spare = StartSpare(FExecutable);
            guard.lock();
            // Those killed since are reaped here, away from any open.
            ReapRetired(false);
            FSpare = std::move(spare);
            FFailed = !FSpare;
            if (FFailed)
                FWanted = false;
            FChanged.notify_all();
        }
    }

    const std::string FExecutable;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::unique_ptr<TSpare> FSpare;
    std::vector<std::pair<pid_t, TFd>> FRetired;
    bool FWanted = false;
    bool FFailed = false;
    bool FStopping = false;
    std::thread FThread;
};

int MillisecondsUntil(TClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for the decoder to end, killing it at the deadline, and reaps it.
int Reap(const TSpare& spare, TClock::time_point deadline, bool& killed, rusage& usage) {
    int status = 0;
    while (!killed) {
        const pid_t done = wait4(spare.pid, &status, WNOHANG, &usage);
        if (done == spare.pid)
            return status;
        if (done < 0 && errno != EINTR)
            return status;
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            Kill(spare.pidFd.Get(), spare.pid);
            killed = true;
            break;
        }
        if (spare.pidFd.Valid()) {
            pollfd ready{spare.pidFd.Get(), POLLIN, 0};
            poll(&ready, 1, left);
        } else {
            usleep(1000);
        }
    }
    while (wait4(spare.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return status;
}

// The decoder's records are small but for the image's; this leaves ample room for them.
constexpr size_t MaxOutput = 2 * (RecordHeaderSize + MaxRecordLength);

double Megapixels(uint64_t pixels) {
    return static_cast<double>(pixels) / 1e6;
}

// The pixels a file could declare at one bit each, the work assumed before its header is
// read and for formats that have no header read.
uint64_t PixelsTheBytesCouldHold(uint64_t fileBytes) {
    return fileBytes * 8;
}

// One decoder at work on one file: its records as they come, then its end.
class TDecoderSession {
public:
    TDecoderSession(std::unique_ptr<TSpare> spare, const TDecoderLimits& limits,
                    TDecodeControl* control)
        : FSpare(std::move(spare)), FLimits(limits), FControl(control), FStart(TClock::now()),
          FDeadline(FStart + limits.wallClock) {
        if (FControl)
            FControl->Attach(FSpare->pidFd.Get(), FSpare->pid);
    }
    ~TDecoderSession() {
        Finish();
        if (FControl)
            FControl->Detach();
        // Ready for the next file.
        TSpareKeeper::Instance().Prepare();
    }
    TDecoderSession(const TDecoderSession&) = delete;
    TDecoderSession& operator=(const TDecoderSession&) = delete;

    int PixelFd() const { return FSpare->pixels.Get(); }

    // Hands the decoder its file; false when it is gone.
    bool Send(int fileFd, FREE_IMAGE_FORMAT extensionFormat, int flags, uint64_t fileBytes) {
        SetDeclaredPixels(PixelsTheBytesCouldHold(fileBytes));
        TRequest request{};
        request.magic = RequestMagic;
        request.extensionFormat = extensionFormat;
        request.flags = flags;
        // Capped before it has the file.
        FSent = LimitProcess(FSpare->pid, FLimits.memoryBytes, CpuSeconds(),
                             CpuSeconds(FLimits.wire.maxPixels)) &&
                SendRequest(FSpare->socket.Get(), request, fileFd);
        return FSent;
    }

    // The work the file declares, in pixels: the caps follow it. Only ever grows.
    void SetDeclaredPixels(uint64_t pixels) {
        if (pixels <= FDeclaredPixels)
            return;
        FDeclaredPixels = pixels;
        FDeadline = FStart + FLimits.wallClock +
                    std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
                        FLimits.wallSecondsPerMegapixel * Megapixels(pixels)));
        // The decoder's soft CPU limit, up to the hard one it was started with; before the
        // request it is the request's.
        const rlimit cpu{CpuSeconds(), CpuSeconds(FLimits.wire.maxPixels)};
        if (FSent && FSpare->pid > 0 && !FAtEnd)
            prlimit(FSpare->pid, RLIMIT_CPU, &cpu, nullptr);
    }

    // The next whole record, valid until the next call; nothing once the decoder has ended,
    // broken the framing or run out of time. Ready records are passed over.
    std::optional<std::span<const std::byte>> NextRecord() {
        for (;;) {
            std::optional<std::span<const std::byte>> record = NextAnyRecord();
            if (!record || RecordKindOf(*record) != TRecordKind::Ready)
                return record;
        }
    }

    // Reaps the decoder. One that has not closed its end yet is killed at once when
    // stopEarly, else waited for until the deadline.
    void Finish(bool stopEarly = true) {
        if (FSpare->pid <= 0)
            return;
        if (stopEarly && !FAtEnd && FEnd == TDecoderEnd::NotStarted)
            FEnd = TDecoderEnd::Stopped;
        bool killed = FEnd != TDecoderEnd::NotStarted;
        if (killed)
            Kill(FSpare->pidFd.Get(), FSpare->pid);
        rusage usage{};
        const int status = Reap(*FSpare, FDeadline, killed, usage);
        FSpare->pid = -1;
        FCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        FPeakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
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

    // Ends the decoder without waiting for its end, which the keeper reaps later.
    void Release() {
        if (FSpare->pid <= 0)
            return;
        Kill(FSpare->pidFd.Get(), FSpare->pid);
        TSpareKeeper::Instance().Retire(FSpare->pid, std::move(FSpare->pidFd));
        FSpare->pid = -1;
        FEnd = TDecoderEnd::Stopped;
    }

    TDecoderEnd End() const { return FEnd; }
    int ExitCode() const { return FExitCode; }
    uint64_t PeakBytes() const { return FPeakBytes; }
    int Signal() const { return FSignal; }
    // Whether the decoder spent its CPU allowance.
    bool SpentItsCpu() const { return FCpuSeconds + 0.5 >= CpuSeconds(); }

private:
    unsigned CpuSeconds(uint64_t pixels) const {
        const double seconds =
            FLimits.cpuSeconds + FLimits.cpuSecondsPerMegapixel * Megapixels(pixels);
        return static_cast<unsigned>(std::min(std::ceil(seconds), double{INT_MAX}));
    }
    unsigned CpuSeconds() const { return CpuSeconds(FDeclaredPixels); }

    std::optional<std::span<const std::byte>> NextAnyRecord() {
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

    bool ReadMore() {
        std::byte chunk[1 << 16];
        for (;;) {
            const int left = MillisecondsUntil(FDeadline);
            if (left == 0) {
                FEnd = TDecoderEnd::TimedOut;
                return false;
            }
            pollfd ready{FSpare->socket.Get(), POLLIN, 0};
            const int polled = poll(&ready, 1, left);
            if (polled < 0 && errno != EINTR)
                return false;
            if (polled <= 0)
                continue;
            const ssize_t got = read(FSpare->socket.Get(), chunk, sizeof chunk);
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

    std::unique_ptr<TSpare> FSpare;
    const TDecoderLimits& FLimits;
    TDecodeControl* FControl;
    TClock::time_point FStart;
    TClock::time_point FDeadline;
    uint64_t FDeclaredPixels = 0;
    std::vector<std::byte> FBuffer;
    size_t FConsumed = 0;
    size_t FRead = 0;
    bool FSent = false;
    bool FAtEnd = false;
    TDecoderEnd FEnd = TDecoderEnd::NotStarted;
    int FExitCode = 0;
    int FSignal = 0;
    double FCpuSeconds = 0;
    uint64_t FPeakBytes = 0;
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

// Copied and given back in pieces of this size, so that the image is in memory about once
// while it travels rather than twice.
constexpr uint64_t CopyPiece = uint64_t{16} << 20;

// The file's part of the progress; receiving the image is the rest.
constexpr double ReadingShare = 0.9;

struct TReceived {
    TFreeImagePtr image;
    // Declared width and height, when known.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pages = 1;
    bool tooLarge = false;
};

// Reads the records that follow detection into an image, copying its pixels as the
// decoder reports them written; no image when anything is amiss.
TReceived ReceiveImage(TDecoderSession& session, const TDecoderLimits& limits, uint64_t fileBytes,
                       TDecodeControl* control) {
    TReceived received;
    TFreeImagePtr preallocated;
    std::optional<TPendingImage> pending;
    std::unique_ptr<TMapping> pixels;
    uint64_t copied = 0;
    // The program's own copy of a large image faults in huge pages.
    const TLargeBlockScope largeBlocks;
    const auto refuse = [&](uint32_t width, uint32_t height) {
        received.width = width;
        received.height = height;
        received.tooLarge = uint64_t{width} * height > limits.wire.maxPixels;
        return received.tooLarge;
    };
    while (const auto record = session.NextRecord()) {
        if (control)
            control->SetProgress(control->Progress());
        switch (RecordKindOf(*record)) {
        case TRecordKind::Pages: {
            const std::optional<uint32_t> pages = DecodePages(*record);
            if (!pages || pending)
                return {};
            received.pages = *pages;
            break;
        }
        case TRecordKind::Reading: {
            const std::optional<uint64_t> position = DecodeReading(*record);
            if (!position || pending)
                return {};
            if (control && fileBytes > 0)
                control->SetProgress(ReadingShare *
                                     std::min(1.0, static_cast<double>(*position) / fileBytes));
            break;
        }
        case TRecordKind::Layout: {
            const std::optional<TLayout> layout = DecodeLayout(*record);
            if (!layout || pending || preallocated)
                return {};
            if (refuse(layout->width, layout->height))
                return received;
            session.SetDeclaredPixels(uint64_t{layout->width} * layout->height);
            preallocated = AllocateLayout(*layout, limits.wire, limits.preallocateBytes);
            break;
        }
        case TRecordKind::Image: {
            TImageFixed fixed;
            if (!pending && record->size() >= RecordHeaderSize + sizeof fixed) {
                std::memcpy(&fixed, record->data() + RecordHeaderSize, sizeof fixed);
                if (refuse(fixed.layout.width, fixed.layout.height))
                    return received;
            }
            if (pending || !(pixels = MapPixels(session.PixelFd(), limits)))
                return {};
            pending =
                PrepareImage(*record, limits.wire, pixels->Bytes().size(), std::move(preallocated));
            if (!pending)
                return {};
            // Where the pixels lie at the same place within a page on both sides, their
            // pages are mapped into the image rather than copied.
            for (const TPendingImage::TTarget& target : pending->Targets()) {
                auto* bits = reinterpret_cast<std::byte*>(FreeImage_GetBits(target.image));
                const std::optional<std::span<std::byte>> mapped =
                    MapIntoLargeBlock(bits, target.size, session.PixelFd(), target.offset);
                if (!mapped)
                    return {};
                if (mapped->empty())
                    continue;
                const uint64_t at = target.offset + static_cast<uint64_t>(mapped->data() - bits);
                pending->MarkInPlace(at, at + mapped->size());
            }
            break;
        }
        case TRecordKind::Progress: {
            const std::optional<uint64_t> written = DecodeProgress(*record);
            if (!written || !pending || *written < copied || *written > pixels->Bytes().size())
                return {};
            while (copied < *written) {
                if (control && control->Cancelled())
                    return {};
                const uint64_t upTo = std::min(*written, copied + CopyPiece);
                for (const auto& [from, to] : pending->NotInPlace(copied, upTo))
                    if (!pixels->Fetch(from, to - from))
                        return {};
                if (!pending->CopyPixels(pixels->Bytes(), upTo))
                    return {};
                // Copied pages are given back at once; those mapped into the image stay.
                const uint64_t begin = copied & ~(PageSize - 1);
                const uint64_t end = upTo == pixels->Bytes().size() ? upTo : upTo & ~(PageSize - 1);
                for (const auto& [from, to] : pending->NotInPlace(begin, end))
                    pixels->GiveBack(from, to - from);
                copied = upTo;
                if (control && pending->PixelBytes() > 0)
                    control->SetProgress(
                        ReadingShare +
                        (1 - ReadingShare) *
                            std::min(1.0, static_cast<double>(copied) / pending->PixelBytes()));
            }
            if (*written >= pending->PixelBytes()) {
                // The decoder has nothing more to say, and the image is whole and checked:
                // nothing it could still do would change it, so nobody waits for its end.
                session.Release();
                received.image = pending->Take();
                return received;
            }
            break;
        }
        default:
            return {};
        }
    }
    return received;
}

TDecodeFailure FailureOf(const TDecoderSession& session, const TReceived& received,
                         const TDecodeControl* control) {
    if (control && control->Cancelled())
        return TDecodeFailure::Cancelled;
    if (received.tooLarge)
        return TDecodeFailure::TooLarge;
    switch (session.End()) {
    case TDecoderEnd::TimedOut:
        return TDecodeFailure::TookTooLong;
    case TDecoderEnd::Signalled:
        // The soft CPU limit sends SIGXCPU, the hard one SIGKILL.
        if (session.Signal() == SIGXCPU || (session.Signal() == SIGKILL && session.SpentItsCpu()))
            return TDecodeFailure::TookTooLong;
        return TDecodeFailure::Damaged;
    case TDecoderEnd::Exited:
        switch (static_cast<TDecoderExit>(session.ExitCode())) {
        case TDecoderExit::OutOfMemory:
            return TDecodeFailure::OutOfMemory;
        case TDecoderExit::NotRegularFile:
            return TDecodeFailure::NotRegularFile;
        default:
            return TDecodeFailure::Damaged;
        }
    default:
        return TDecodeFailure::Damaged;
    }
}

// Opens the file for the decoder, refusing what it cannot read; the reason when it cannot.
TFd OpenForDecoder(const std::string& fileName, TDecodeResult& result, uint64_t& bytes) {
    // Without O_NONBLOCK a FIFO would block here until someone writes to it.
    TFd file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) {
        result.failure = TDecodeFailure::CannotOpen;
        result.error = errno;
        return {};
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0) {
        result.failure = TDecodeFailure::CannotOpen;
        result.error = errno;
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        result.failure = TDecodeFailure::CannotOpen;
        result.error = EISDIR;
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        result.failure = TDecodeFailure::NotRegularFile;
        return {};
    }
    if (info.st_size == 0) {
        result.failure = TDecodeFailure::Empty;
        return {};
    }
    const int fileFlags = fcntl(file.Get(), F_GETFL);
    if (fileFlags < 0 || fcntl(file.Get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        result.failure = TDecodeFailure::CannotOpen;
        result.error = errno;
        return {};
    }
    bytes = static_cast<uint64_t>(info.st_size);
    return file;
}

} // namespace

void TDecodeControl::Cancel() {
    std::lock_guard guard(FLock);
    FCancelled = true;
    if (FPid > 0)
        Kill(FPidFd, FPid);
}

bool TDecodeControl::Cancelled() const {
    std::lock_guard guard(FLock);
    return FCancelled;
}

void TDecodeControl::Attach(int pidFd, int pid) {
    std::lock_guard guard(FLock);
    FPidFd = pidFd;
    FPid = pid;
    if (FCancelled)
        Kill(FPidFd, FPid);
}

int TDecodeControl::DecoderPid() const {
    std::lock_guard guard(FLock);
    return FPid;
}

void TDecodeControl::SetProgress(double progress) {
    FProgress.store(progress, std::memory_order_relaxed);
    if (onProgress)
        onProgress(progress);
}

void TDecodeControl::Detach() {
    std::lock_guard guard(FLock);
    FPidFd = -1;
    FPid = -1;
}

TDecoderLimits TDecoderLimits::Defaults() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t physical =
        pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t{4} << 30;
    return {physical / 2, 30, 1.0, std::chrono::seconds(60), 3.0, {}, uint64_t{256} << 20};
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
#ifdef PIXMELD_BUILD_DIR
    if (IsInsideFolder(self, PIXMELD_BUILD_DIR))
        candidates.emplace_back(PIXMELD_DECODER_BUILD_PATH);
#endif
    candidates.push_back(self.parent_path() / "pixmeld-decoder");
    candidates.push_back(self.parent_path() / PIXMELD_DECODER_FROM_BIN);
    for (const fs::path& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    return {};
}

void PrepareDecoder() {
    TSpareKeeper::Instance().Prepare();
}

bool DecoderReady(std::chrono::milliseconds timeout) {
    return TSpareKeeper::Instance().Ready(timeout);
}

TDecodeResult DecodeInSubprocess(const std::string& fileName, FREE_IMAGE_FORMAT extensionFormat,
                                 int flags, const TDecoderLimits& limits, TDecodeControl* control) {
    TDecodeResult result;
    const bool extensionReadable =
        extensionFormat != FIF_UNKNOWN && FreeImage_FIFSupportsReading(extensionFormat);
    // What a detection that failed gives, until the decoder reports one.
    result.status = extensionReadable ? TDecodeStatus::Failed : TDecodeStatus::UnknownFormat;
    result.format = extensionReadable ? extensionFormat : FIF_UNKNOWN;

    uint64_t fileBytes = 0;
    const TFd file = OpenForDecoder(fileName, result, fileBytes);
    if (!file.Valid())
        return result;
    if (control && control->Cancelled()) {
        result.failure = TDecodeFailure::Cancelled;
        return result;
    }
    std::unique_ptr<TSpare> spare = TSpareKeeper::Instance().Take();
    if (!spare) {
        result.failure = TDecodeFailure::NoDecoder;
        return result;
    }
    TDecoderSession session(std::move(spare), limits, control);
    std::optional<std::span<const std::byte>> record;
    if (session.Send(file.Get(), extensionFormat, flags, fileBytes))
        record = session.NextRecord();
    const std::optional<FREE_IMAGE_FORMAT> detected =
        record ? DecodeDetected(*record) : std::nullopt;
    TReceived received;
    if (detected && *detected >= FIF_UNKNOWN && *detected < FreeImage_GetFIFCount()) {
        const FREE_IMAGE_FORMAT format = *detected != FIF_UNKNOWN ? *detected : extensionFormat;
        result.format = format;
        if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
            result.status = TDecodeStatus::UnknownFormat;
        } else {
            result.status = TDecodeStatus::Failed;
            received = ReceiveImage(session, limits, fileBytes, control);
            result.image = std::move(received.image);
            if (result.image)
                result.status = TDecodeStatus::Loaded;
        }
    }
    session.Finish();
    result.end = session.End();
    result.exitCode = session.ExitCode();
    result.signal = session.Signal();
    result.decoderPeakBytes = session.PeakBytes();
    result.width = received.width;
    result.height = received.height;
    result.pages = received.pages;
    if (result.status != TDecodeStatus::Loaded)
        result.failure = detected && result.status == TDecodeStatus::UnknownFormat
                             ? TDecodeFailure::UnknownFormat
                             : FailureOf(session, received, control);
    if (result.image && control)
        control->SetProgress(1.0);
    return result;
}
