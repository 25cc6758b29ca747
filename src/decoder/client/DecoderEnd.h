// In the program: reads a decoder's end as a reason; trusts the kernel's word on how it ended.
#pragma once

#include "LoadOutcome.h"

#include <string>
#include <vector>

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

// How a load that gave an image ended, from what FreeImage said meanwhile.
TLoadStatus OutcomeOfLoad(const std::vector<std::string>& warnings);

// Why a decoder that ended gave no image.
TLoadStatus OutcomeOfEnd(TDecoderEnd end, int exitCode, int signal, bool spentItsCpu);
