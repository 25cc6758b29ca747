// In the program: one decoder at work on one file; trusts nothing it sends, nor how long it takes.
#include "DecoderSession.h"

#include "LockDown.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClock = TDecoderSession::TClock;

int MillisecondsUntil(TClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for the decoder to end, killing it at the deadline, and reaps it.
int Reap(const TStartedDecoder& spare, TClock::time_point deadline, bool& killed, rusage& usage) {
    int status = 0;
    while (!killed) {
        const pid_t done = wait4(spare.pid, &status, WNOHANG, &usage);
        if (done == spare.pid)
            return status;
        if (done < 0 && errno != EINTR)
            return status;
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            KillHelper(spare.pidFd.Get());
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

// The pixels a file could declare at one bit each, the work assumed before its header is
// read and for formats that have no header read.
uint64_t PixelsTheBytesCouldHold(uint64_t fileBytes) {
    return fileBytes > UINT64_MAX / 8 ? UINT64_MAX : fileBytes * 8;
}
} // namespace

TDecoderSession::TDecoderSession(TDecoderPool& pool, std::unique_ptr<TStartedDecoder> decoder,
                                 const TDecoderLimits& limits, TDecodeControl* control)
    : FPool(pool), FDecoder(std::move(decoder)), FLimits(limits), FControl(control),
      FStart(TClock::now()), FDeadline(FStart + limits.wallClock), FAllowance(limits.cpuSeconds) {
    // The program, not the decoder, judges its time: a decoder can ignore SIGXCPU.
    FHasCpuClock = clock_getcpuclockid(FDecoder->pid, &FCpuClock) == 0;
    if (FControl)
        FControl->Attach(FDecoder->pidFd.Get(), FDecoder->pid);
}

TDecoderSession::~TDecoderSession() {
    Finish();
    if (FControl)
        FControl->Detach();
    // Ready for the next file.
    FPool.Prepare();
}

bool TDecoderSession::Send(int fileFd, FREE_IMAGE_FORMAT extensionFormat, const TLoadRequest& load,
                           uint64_t fileBytes) {
    FFileBytes = fileBytes;
    SetDeclaredPixels(PixelsTheBytesCouldHold(fileBytes));
    const TRequest request{RequestMagic, extensionFormat, load};
    // Capped before it has the file, once: a second above the most this file could be
    // allowed, whatever it declares. The program kills it at the allowance itself. Its
    // memory is capped likewise, and of that it may hold what a decoder holds before it
    // declares an image, until it asks for more.
    const unsigned most =
        FLimits.CpuSecondsFor(FLimits.CountedPixels(UINT64_MAX, FIF_UNKNOWN, fileBytes));
    FSent = LimitProcess(FDecoder->pid, FLimits.MemoryCaps(), most, most + 1) &&
            SetMemoryAllowance(FDecoder->pid, FLimits.MemoryAllowance(std::nullopt)) &&
            SendRequest(FDecoder->socket.Get(), request, fileFd);
    return FSent;
}

void TDecoderSession::DeclareLayout(const TLayout& layout) {
    SetDeclaredPixels(uint64_t{layout.width} * layout.height);
    FDeclaredImageBytes = LayoutBytes(layout, FLimits.wire);
}

bool TDecoderSession::GrantMemory() {
    if (FGranted)
        return false;
    FGranted = true;
    // A decoder gone meanwhile is found by the reads that follow.
    SetMemoryAllowance(FDecoder->pid, FLimits.GrantedMemory(FDeclaredImageBytes, FFormat));
    const char go = 'g';
    return write(FDecoder->grants.Get(), &go, 1) == 1;
}

void TDecoderSession::SetDeclaredPixels(uint64_t pixels) {
    FDeclaredPixels = std::max(FDeclaredPixels, pixels);
    FollowDeclaredWork();
}

void TDecoderSession::SetFormat(FREE_IMAGE_FORMAT format) {
    FFormat = format;
    FollowDeclaredWork();
}

void TDecoderSession::FollowDeclaredWork() {
    const uint64_t counted = FLimits.CountedPixels(FDeclaredPixels, FFormat, FFileBytes);
    FAllowance = FLimits.CpuSecondsFor(counted);
    FDeadline = std::min(FAtEnd ? FDeadline : TClock::time_point::max(),
                         FStart + FLimits.WallClockFor(counted));
}

double TDecoderSession::CpuSeconds() const {
    timespec spent{};
    if (FDecoder->pid <= 0 || !FHasCpuClock || clock_gettime(FCpuClock, &spent) != 0)
        return FCpuSeconds;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

std::optional<std::span<const std::byte>> TDecoderSession::NextRecord() {
    for (;;) {
        std::optional<std::span<const std::byte>> record = NextAnyRecord();
        if (!record || RecordKindOf(*record) != TRecordKind::Ready)
            return record;
    }
}

void TDecoderSession::Finish(bool stopEarly) {
    if (FDecoder->pid <= 0)
        return;
    if (stopEarly && !FAtEnd && FEnd == TDecoderEnd::NotStarted)
        FEnd = TDecoderEnd::Stopped;
    bool killed = FEnd != TDecoderEnd::NotStarted;
    if (killed)
        KillHelper(FDecoder->pidFd.Get());
    rusage usage{};
    const int status = Reap(*FDecoder, FDeadline, killed, usage);
    FDecoder->pid = -1;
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

void TDecoderSession::Abandon() {
    shutdown(FDecoder->socket.Get(), SHUT_RDWR);
    Finish(false);
}

bool TDecoderSession::EndBeforeHandOver() {
    if (FDecoder->pid <= 0)
        return false;
    KillHelper(FDecoder->pidFd.Get());
    FEnd = TDecoderEnd::Stopped;
    // Its pidfd reads once all its threads have ended, and with them its hold on its memory.
    pollfd gone{FDecoder->pidFd.Get(), POLLIN, 0};
    int polled;
    while ((polled = poll(&gone, 1, MillisecondsUntil(FDeadline))) < 0 && errno == EINTR) {
    }
    if (polled == 1) {
        Finish();
        return true;
    }
    Release();
    FEnd = TDecoderEnd::TimedOut;
    return false;
}

void TDecoderSession::Release() {
    if (FDecoder->pid <= 0)
        return;
    KillHelper(FDecoder->pidFd.Get());
    // The pidfd goes to the pool, which closes it once the decoder is reaped: a cancel must
    // not reach whatever takes its number then.
    if (FControl)
        FControl->Detach();
    FPool.Retire(FDecoder->pid, std::move(FDecoder->pidFd));
    FDecoder->pid = -1;
    FEnd = TDecoderEnd::Stopped;
}

std::optional<std::span<const std::byte>> TDecoderSession::NextAnyRecord() {
    // Records read are dropped from the front now and then, not one by one: a decoder that
    // chatters would otherwise have the program move its buffer for every record.
    FHead += FConsumed;
    FConsumed = 0;
    if (FHead > FBuffer.size() / 2) {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FHead));
        FHead = 0;
    }
    for (;;) {
        const std::span<const std::byte> unread =
            std::span<const std::byte>(FBuffer).subspan(FHead);
        const std::optional<size_t> size = RecordSize(unread);
        if (!size) {
            FEnd = TDecoderEnd::BadOutput;
            return std::nullopt;
        }
        if (*size > 0 && unread.size() >= *size) {
            FConsumed = *size;
            return unread.first(*size);
        }
        if (!ReadMore())
            return std::nullopt;
    }
}

bool TDecoderSession::ReadMore() {
    std::byte chunk[1 << 16];
    for (;;) {
        const int left = MillisecondsUntil(FDeadline);
        const double cpuLeft = FAllowance - CpuSeconds();
        if (left == 0 || cpuLeft <= 0) {
            FEnd = TDecoderEnd::TimedOut;
            return false;
        }
        // It runs on ProcessorsAllowed processors at most, so it cannot spend what is left of
        // its CPU time, however many threads it has, in less wall time than that shared out
        // over them; the hard limit stands behind.
        const int cpuLeftMs =
            static_cast<int>(std::min(cpuLeft * 1000 / ProcessorsAllowed + 1, double{INT_MAX}));
        pollfd ready{FDecoder->socket.Get(), POLLIN, 0};
        const int polled = poll(&ready, 1, std::min(left, cpuLeftMs));
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        const ssize_t got = read(FDecoder->socket.Get(), chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            // Nothing more can come; a decoder that lingers then gets a short grace only.
            FAtEnd = true;
            FDeadline = std::min(FDeadline, TClock::now() + FLimits.graceAtEnd);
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
