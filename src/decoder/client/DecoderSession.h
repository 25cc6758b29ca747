// In the program: one decoder at work on one file; trusts nothing it sends, nor how long it takes.
#pragma once

#include "DecodeControl.h"
#include "DecoderEnd.h"
#include "DecoderPool.h"
#include "Limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// One decoder at work on one file: its records as they come, then its end.
class TDecoderSession {
public:
    using TClock = std::chrono::steady_clock;

    TDecoderSession(TDecoderPool& pool, std::unique_ptr<TStartedDecoder> decoder,
                    const TDecoderLimits& limits, TDecodeControl* control);
    ~TDecoderSession();
    TDecoderSession(const TDecoderSession&) = delete;
    TDecoderSession& operator=(const TDecoderSession&) = delete;

    int PixelFd() const { return FDecoder->pixels.Get(); }

    // Hands the decoder its file; false when it is gone.
    bool Send(int fileFd, FREE_IMAGE_FORMAT extensionFormat, const TLoadRequest& request,
              uint64_t fileBytes);
    // The work the file declares, in pixels: the caps follow it, as far as the limits let
    // declared work count. The largest declaration holds.
    void SetDeclaredPixels(uint64_t pixels);
    // The image the decoder declares: its pixels count as work, and its size sets the memory
    // it is allowed when it asks.
    void DeclareLayout(const TLayout& layout);
    // Answers the decoder's one request for memory (TDecoderLimits::GrantedMemory). False
    // when it asked before.
    bool GrantMemory();
    // The format the file is read with, which bounds the work it can declare.
    void SetFormat(FREE_IMAGE_FORMAT format);
    // The next whole record, valid until the next call; nothing once the decoder has ended,
    // broken the framing or run out of time. Ready records are passed over.
    std::optional<std::span<const std::byte>> NextRecord();
    // Reaps the decoder. One that has not closed its end yet is killed at once when
    // stopEarly, else waited for until the deadline.
    void Finish(bool stopEarly = true);
    // For a decoder that was never given the file: tells it no request comes, and reaps
    // it with the status it ends with.
    void Abandon();
    // Ends the decoder without waiting for its end, which the pool reaps later.
    void Release();
    // Ends the decoder and waits, until its deadline, for it to be gone: pixels mapped from
    // its file are the caller's only once nothing it runs can change them. False when it
    // outlives the deadline; the pool reaps it later.
    bool EndBeforeHandOver();

    TDecoderEnd End() const { return FEnd; }
    int ExitCode() const { return FExitCode; }
    uint64_t PeakBytes() const { return FPeakBytes; }
    int Signal() const { return FSignal; }
    // Whether the decoder spent its CPU allowance.
    bool SpentItsCpu() const { return FCpuSeconds + 0.5 >= FAllowance; }
    // CPU seconds the decoder has spent: its CPU clock while it runs, its usage once reaped.
    double CpuSeconds() const;

private:
    void FollowDeclaredWork();
    std::optional<std::span<const std::byte>> NextAnyRecord();
    bool ReadMore();

    TDecoderPool& FPool;
    std::unique_ptr<TStartedDecoder> FDecoder;
    const TDecoderLimits& FLimits;
    TDecodeControl* FControl;
    TClock::time_point FStart;
    TClock::time_point FDeadline;
    uint64_t FFileBytes = 0;
    FREE_IMAGE_FORMAT FFormat = FIF_UNKNOWN;
    uint64_t FDeclaredPixels = 0;
    std::optional<uint64_t> FDeclaredImageBytes;
    bool FGranted = false;
    double FAllowance = 0;
    clockid_t FCpuClock{};
    bool FHasCpuClock = false;
    std::vector<std::byte> FBuffer;
    // Where the unread bytes begin, and the size of the record last handed out.
    size_t FHead = 0;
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
