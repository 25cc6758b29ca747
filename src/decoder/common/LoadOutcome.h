// The program: how an open ended, from the decoder to the status bar.
#pragma once

#include "LoadFacts.h"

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
    // The page asked for is not in the file.
    NoSuchPage,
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

// Whether the open gave an image, with or without a warning.
bool IsLoaded(TLoadStatus status);

// The status's name as the code spells it ("TookTooLong"), for logs and test data.
const char* LoadStatusName(TLoadStatus status);

// How an open ended, and what is known of the image.
struct TLoadOutcome {
    TLoadStatus status = TLoadStatus::Loaded;
    // errno, when CannotRead.
    int error = 0;
    TLoadFacts facts;
};
