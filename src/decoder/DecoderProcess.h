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
// for formats without a header read, of what the file's size could hold).

#include "WireReader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

struct TDecoderLimits {
    // Address space of the decoder; also caps the shared memory it can fill.
    uint64_t memoryBytes;
    // CPU time before the file's declared size adds to it.
    unsigned cpuSeconds;
    double cpuSecondsPerMegapixel;
    // Enforced by the program: a decoder still running then is killed.
    std::chrono::milliseconds wallClock;
    double wallSecondsPerMegapixel;
    TWireCaps wire;
    // Largest image the program allocates on the decoder's first word about its size, while
    // the decoder still decodes; larger ones wait for the decoded image.
    uint64_t preallocateBytes;

    // Half the physical memory; 30 s of CPU and 1 s more a megapixel; 60 s in all and 3 s
    // more a megapixel. The slowest loaders decode a few megapixels a second (JPEG 2000),
    // so these stop only what never ends, even on a slow and busy machine.
    static TDecoderLimits Defaults();
};

enum class TDecodeStatus {
    // The image came back and passed every check.
    Loaded,
    // Neither the content nor the extension names a format FreeImage can read.
    UnknownFormat,
    // The format is known and readable, but no image came of it: the file is damaged, the
    // decoder failed, crashed or was stopped by a cap, or what it sent was refused.
    Failed,
};

// Why no image came, in the terms a user is told.
enum class TDecodeFailure {
    None,
    // The file could not be opened; error holds the system's reason.
    CannotOpen,
    // A folder, pipe, device or socket.
    NotRegularFile,
    Empty,
    // Neither the content nor the extension names a format FreeImage reads.
    UnknownFormat,
    // The format is known, but the decoder failed on the file.
    Damaged,
    // Width x height beyond the pixel cap.
    TooLarge,
    // The decoder needed more memory than its cap.
    OutOfMemory,
    // A time cap stopped the decoder.
    TookTooLong,
    Cancelled,
    // No decoder could be started.
    NoDecoder,
};

// How the decoder process ended; for diagnostics and tests.
enum class TDecoderEnd {
    NotStarted,
    Exited,
    Signalled,
    // Killed at the wall-clock cap.
    TimedOut,
    // Killed for sending what is not a record, or too much.
    BadOutput,
    // Killed because the program needed nothing more of it, or was asked to stop.
    Stopped,
};

struct TDecodeResult {
    TDecodeStatus status = TDecodeStatus::Failed;
    // The format the file was read with; the extension's when detection never reported.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    // Set exactly when status is Loaded.
    TFreeImagePtr image;
    TDecodeFailure failure = TDecodeFailure::None;
    int error = 0;                  // errno, when CannotOpen
    uint32_t width = 0, height = 0; // the declared size, when known
    uint32_t pages = 1;             // pages or frames in the file, when known
    TDecoderEnd end = TDecoderEnd::NotStarted;
    int exitCode = 0; // when Exited
    int signal = 0;   // when Signalled
    // The most memory the decoder held at once, when it was waited for.
    uint64_t decoderPeakBytes = 0;
};

// Lets other threads follow a decode and stop it.
class TDecodeControl {
public:
    // Ends the decoder at once; the decode then returns with Cancelled. Any thread.
    void Cancel();
    bool Cancelled() const;
    // From 0 to 1: the file read, then the image received. Any thread.
    double Progress() const { return FProgress.load(std::memory_order_relaxed); }
    // The decoder at work, while there is one; for diagnostics.
    int DecoderPid() const;

    // Called on the decoding thread after each word from the decoder, with the progress.
    // Set it before the decode starts.
    std::function<void(double progress)> onProgress;

    // For the decode itself.
    void Attach(int pidFd, int pid);
    void Detach();
    void SetProgress(double progress);

private:
    mutable std::mutex FLock;
    int FPidFd = -1;
    int FPid = -1;
    bool FCancelled = false;
    std::atomic<double> FProgress{0.0};
};

// Reads fileName as FreeImage_GetFileType followed by FreeImage_Load would: the format from
// the content, else extensionFormat (FreeImage_GetFIFFromFilename's answer, asked by the
// caller); a format that is unknown or not readable gives UnknownFormat.
//
// When the file cannot be opened or read (missing, not a regular file, empty), or the
// decoder ends before it reports what it detected, the outcome is that of a failed
// detection: Failed when extensionFormat is readable, else UnknownFormat; failure tells
// why. Never falls back to reading the file in this process. An image without pixels
// (FIF_LOAD_NOPIXELS) cannot come back and fails. Blocks until done; control, when given,
// lets another thread follow and cancel it.
TDecodeResult DecodeInSubprocess(const std::string& fileName, FREE_IMAGE_FORMAT extensionFormat,
                                 int flags,
                                 const TDecoderLimits& limits = TDecoderLimits::Defaults(),
                                 TDecodeControl* control = nullptr);

// Starts a decoder now, if none is waiting, so that the first open finds one ready.
void PrepareDecoder();
// Whether a decoder is waiting and ready for its file, waiting up to timeout for one.
bool DecoderReady(std::chrono::milliseconds timeout);

// The decoder executable the rule above finds; empty when there is none.
std::string DecoderExecutable();

// Whether file lies below folder once links are resolved on both sides.
bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);
