// In the program: opens a file through a decoder process; trusts nothing the decoder sends.
#pragma once

// Reads image files in a separate decoder process, one per file, so that a file that
// crashes, hangs or exhausts FreeImage takes down only that process.
//
// Detection by content and loading happen in the decoder, pixmeld-decoder: the one of the
// build tree when the running executable lies in one, else the one beside the executable
// or in the libexec folder of its installation; never one named from outside. One decoder
// is started ahead of need and waits; each file takes it, and the next is started once the
// file is read, so an open does not wait for a process to start. The program opens the file itself,
// refuses what is not a regular file, and hands the decoder the open descriptor. Once it has the
// file, the decoder runs with capped memory and CPU time, without core dumps, and under a
// system-call filter that lets it open nothing, start nothing and reach no network. The
// program keeps the extension lookup and the format registry questions, and checks
// everything that comes back.
//
// Time caps are safety nets that follow the work the file declares: a base allowance,
// and more for each megapixel of the image's declared size, read from its header (or,
// for formats without a header read, of what the file's size could hold). Memory follows
// the declared image too: a base allowance, and what the image needs once the decoder asks
// (TDecoderLimits::MemoryAllowance).

#include "DecodeControl.h"
#include "DecoderEnd.h"
#include "FreeImagePtr.h"
#include "Limits.h"
#include "LoadRequest.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// How an open through a decoder ended: its outcome, for the user, and how the decoder ended,
// for diagnostics and tests.
struct TDecodeResult {
    // The image exactly when IsLoaded(outcome.status).
    TLoadOutcome outcome;
    TFreeImagePtr image;
    TDecoderEnd end = TDecoderEnd::NotStarted;
    int exitCode = 0; // when Exited
    int signal = 0;   // when Signalled
    // The most memory the decoder held at once, and the CPU time it spent, when it was
    // waited for.
    uint64_t decoderPeakBytes = 0;
    double decoderCpuSeconds = 0;
};

// Reads fileName as FreeImage_GetFileType followed by FreeImage_Load would: the format from
// the content, else from the name's extension (FreeImage_GetFIFFromFilename); a format that
// is unknown or not readable gives UnknownFormat, and facts.format FIF_UNKNOWN unless the
// content names one FreeImage cannot read.
//
// When the file cannot be opened or read (missing, not a regular file, empty), or the
// decoder ends before it reports what it detected, facts.format is the extension's when
// FreeImage reads it, else FIF_UNKNOWN; the outcome tells why. Never falls back to reading
// the file in this process. An image without pixels (FIF_LOAD_NOPIXELS) cannot come back
// and fails. Blocks until done; control, when given, lets another thread follow and cancel
// it. With a request of FreeImage's flags alone, the image is what FreeImage_Load gives;
// what a request asks beyond (TLoadAsk) changes it as each ask says. A file FreeImage's
// loader fails on is read again by its format's own reader when the request asks for that.
TDecodeResult DecodeFile(const std::string& fileName, const TLoadRequest& request = {},
                         const TDecoderLimits& limits = TDecoderLimits::Defaults(),
                         TDecodeControl* control = nullptr);

class TDecoderPool;
// The same, with the decoders of pool.
TDecodeResult DecodeFileWithPool(TDecoderPool& pool, const std::string& fileName,
                                 const TLoadRequest& request, const TDecoderLimits& limits,
                                 TDecodeControl* control = nullptr);

// Starts a decoder now, if none is waiting, so that the first open finds one ready.
void PrepareDecoder();
// Whether a decoder is waiting and ready for its file, waiting up to timeout for one.
bool DecoderReady(std::chrono::milliseconds timeout);
