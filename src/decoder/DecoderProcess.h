#pragma once

// Reads image files in a separate decoder process, one per file, so that a file that
// crashes, hangs or exhausts FreeImage takes down only that process.
//
// Detection by content and loading happen in the decoder, pixmeld-decoder: the one of the
// build tree when the running executable lies in one, else the one beside the executable
// or in the libexec folder of its installation; never one named from outside. The decoder
// runs with capped memory, CPU time and wall-clock time, without core dumps, and, once the
// file is open, under a system-call filter that lets it open nothing, start nothing and
// reach no network. The program keeps the extension lookup and the format registry
// questions, and checks everything that comes back.

#include "DecoderWire.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

struct TDecoderLimits {
    // Address space of the decoder; also caps the shared memory it can fill.
    uint64_t memoryBytes;
    unsigned cpuSeconds;
    // Enforced by the program: a decoder still running then is killed.
    std::chrono::milliseconds wallClock;
    TWireCaps wire;
    // Largest image the program allocates on the decoder's first word about its size, while
    // the decoder still decodes; larger ones wait for the decoded image.
    uint64_t preallocateBytes;

    // Half the physical memory, 30 s of CPU, 60 s in all: a 20000 x 20000 LZW TIFF takes
    // 1.2 GB and 9 s of CPU in the decoder on a current two-core machine.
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

// How the decoder process ended; for diagnostics and tests.
enum class TDecoderEnd {
    NotStarted,
    Exited,
    Signalled,
    // Killed at the wall-clock cap.
    TimedOut,
    // Killed for sending what is not a record, or too much.
    BadOutput,
    // Killed because the program needed nothing more of it.
    Stopped,
};

struct TDecodeResult {
    TDecodeStatus status = TDecodeStatus::Failed;
    // The format the file was read with; the extension's when detection never reported.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    // Set exactly when status is Loaded.
    TFreeImagePtr image;
    TDecoderEnd end = TDecoderEnd::NotStarted;
    int exitCode = 0; // when Exited
    int signal = 0;   // when Signalled
};

// Reads fileName as FreeImage_GetFileType followed by FreeImage_Load would: the format from
// the content, else extensionFormat (FreeImage_GetFIFFromFilename's answer, asked by the
// caller); a format that is unknown or not readable gives UnknownFormat.
//
// When the decoder ends before it reports what it detected (it crashed during detection,
// or could not be started), the outcome is that of a failed detection: Failed when
// extensionFormat is readable, else UnknownFormat. Never falls back to reading the file in
// this process. An image without pixels (FIF_LOAD_NOPIXELS) cannot come back and fails.
TDecodeResult DecodeInSubprocess(const std::string& fileName, FREE_IMAGE_FORMAT extensionFormat,
                                 int flags,
                                 const TDecoderLimits& limits = TDecoderLimits::Defaults());

// The decoder executable the rule above finds; empty when there is none.
std::string DecoderExecutable();

// Whether file lies below folder once links are resolved on both sides.
bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);
