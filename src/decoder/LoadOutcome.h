// In the program: how an open ended, from the decoder to the status bar; trusts nothing.
#pragma once

#include <string>
#include <vector>

// The one list of the ways an open ends, in the terms a user is told. Its text lies beside
// the status bar (LoadOutcomeText); switches over it have no default arm, so that a reason
// added here is missed nowhere.
enum class TLoadStatus {
    Loaded,
    // Loaded with a warning: the file ended before the image did, and the image shows what
    // there was.
    LoadedIncomplete,
    // The file could not be opened; error holds the system's reason.
    CannotRead,
    // A pipe, device or socket, not a file.
    NotAFile,
    Empty,
    // Neither the content nor the extension names a format FreeImage can read.
    UnknownFormat,
    // The format is known and readable, but no image came of it.
    Damaged,
    // Larger than the program takes (width x height when known).
    TooLarge,
    // Stopped: it needed more memory than allowed.
    OutOfMemory,
    // Stopped: it took too long.
    TookTooLong,
    Cancelled,
    // No decoder could be started.
    ReaderNotStarted,
    // The decoder could not lock itself down, so it was not given the file.
    ReaderNotSecured,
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

// Whether the open gave an image, with or without a warning.
bool IsLoaded(TLoadStatus status);

// How a load that gave an image ended, from what FreeImage said meanwhile.
TLoadStatus OutcomeOfLoad(const std::vector<std::string>& warnings);

// Why a decoder that ended gave no image.
TLoadStatus OutcomeOfEnd(TDecoderEnd end, int exitCode, int signal, bool spentItsCpu);
