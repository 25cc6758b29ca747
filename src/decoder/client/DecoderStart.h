// In the program: starts decoder processes; trusts only the executable it finds itself.
#pragma once

#include "HelperProcess.h"

#include <memory>
#include <string>

// A decoder started, before or after it was given its file.
struct TStartedDecoder {
    pid_t pid = -1;
    TFd pidFd;
    TFd socket;
    TFd pixels;
    // The grant pipe (DecoderFds.h). The program keeps the reading end too, so that a grant
    // to a decoder that has died is not a SIGPIPE.
    TFd grants;
    TFd grantsReader;
};

// Starts executable as a decoder, with its socket, shared-memory file and grant pipe
// (DecoderFds.h). None when it cannot be started.
std::unique_ptr<TStartedDecoder> StartDecoder(const std::string& executable);

// The decoder executable (HelperExecutable); empty when there is none.
std::string DecoderExecutable();
