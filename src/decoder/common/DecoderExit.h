// The decoder and the program's client: how the decoder ends; the program reads it as a reason.
#pragma once

// How pixmeld-decoder ends: its exit status, one for each way it fails.
enum class TDecoderExit : int {
    Sent = 0,
    BadArguments = 1,
    // The limits or the system-call filter could not be put in place.
    SandboxFailed = 2,
    // Neither the content nor the extension names a format FreeImage reads.
    NotReadable = 3,
    // The loader gave no image, or one that cannot travel.
    LoadFailed = 4,
    // The loader read far past the end of the file.
    ReadPastEnd = 5,
    // The descriptor it was given could not be read.
    NotOpened = 6,
    // A FIFO, device, socket or folder, refused before anything is read from it.
    NotRegularFile = 7,
    // The header declares far more pixels than a file of this size could hold.
    ClaimExceedsFile = 8,
    // The program stopped listening, or the shared memory could not take the pixels.
    SendFailed = 9,
    // The program went away, or asked for nothing, before a request came.
    NoRequest = 10,
    // The load failed after memory was refused to it.
    OutOfMemory = 11,
    // The page asked for is not in the file: beyond its pages, or of a file whose pages are
    // not loaded one at a time.
    NoSuchPage = 12,
};
