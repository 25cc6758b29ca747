// In the program: how an open ended, from the decoder to the status bar; trusts nothing.
#pragma once

// The one list of the ways an open ends, in the terms a user is told. Its text lies beside
// the status bar (LoadOutcomeText); switches over it have no default arm, so that a reason
// added here is missed nowhere.
enum class TLoadStatus {
    Loaded,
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

// Why a decoder that ended gave no image.
TLoadStatus OutcomeOfEnd(TDecoderEnd end, int exitCode, int signal, bool spentItsCpu);
