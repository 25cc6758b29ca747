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
#include "ImageReader.h"
#include "Limits.h"
#include "RecordReader.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class TDecodeStatus {
    // The image came back and passed every check.
    Loaded,
    // Neither the content nor the extension names a format FreeImage can read.
    UnknownFormat,
    // The format is known and readable, but no image came of it: the file is damaged, the
    // decoder failed, crashed or was stopped by a cap, or what it sent was refused.
    Failed,
};

struct TDecodeResult {
    TDecodeStatus status = TDecodeStatus::Failed;
    // The format the file was read with; the extension's when detection never reported.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    // Set exactly when status is Loaded.
    TFreeImagePtr image;
    // How it ended: loaded (IsLoaded) exactly when image is set, else why not.
    TLoadStatus outcome = TLoadStatus::Damaged;
    // What FreeImage said while it read the file, cleaned (DecodeWarning), MaxWarnings at most.
    std::vector<std::string> warnings;
    int error = 0;                  // errno, when CannotRead
    uint32_t width = 0, height = 0; // the declared size, when known
    uint32_t pages = 1;             // pages or frames in the file, when known
    uint32_t applied = 0;           // TAppliedStep bits: what the decoder did to image
    TDecoderEnd end = TDecoderEnd::NotStarted;
    int exitCode = 0; // when Exited
    int signal = 0;   // when Signalled
    // The most memory the decoder held at once, and the CPU time it spent, when it was
    // waited for.
    uint64_t decoderPeakBytes = 0;
    double decoderCpuSeconds = 0;
};

// Reads fileName as FreeImage_GetFileType followed by FreeImage_Load would: the format from
// the content, else extensionFormat (FreeImage_GetFIFFromFilename's answer, asked by the
// caller); a format that is unknown or not readable gives UnknownFormat.
//
// When the file cannot be opened or read (missing, not a regular file, empty), or the
// decoder ends before it reports what it detected, the outcome is that of a failed
// detection: Failed when extensionFormat is readable, else UnknownFormat; outcome tells
// why. Never falls back to reading the file in this process. An image without pixels
// (FIF_LOAD_NOPIXELS) cannot come back and fails. Blocks until done; control, when given,
// lets another thread follow and cancel it. requests (TRequestBit) asks for more than
// FreeImage's flags do; with none, the image is what FreeImage_Load gives.
TDecodeResult DecodeInSubprocess(const std::string& fileName, FREE_IMAGE_FORMAT extensionFormat,
                                 int flags,
                                 const TDecoderLimits& limits = TDecoderLimits::Defaults(),
                                 TDecodeControl* control = nullptr, uint32_t requests = 0);

class TDecoderPool;
// The same, with the decoders of pool.
TDecodeResult DecodeWithPool(TDecoderPool& pool, const std::string& fileName,
                             FREE_IMAGE_FORMAT extensionFormat, int flags,
                             const TDecoderLimits& limits, TDecodeControl* control = nullptr,
                             uint32_t requests = 0);

// Starts a decoder now, if none is waiting, so that the first open finds one ready.
void PrepareDecoder();
// Whether a decoder is waiting and ready for its file, waiting up to timeout for one.
bool DecoderReady(std::chrono::milliseconds timeout);
