// In the program: starts and ends decoder processes; trusts only the executable it finds itself.
#pragma once

#include "UniqueFd.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

// A decoder started, before or after it was given its file.
struct TStartedDecoder {
    pid_t pid = -1;
    TFd pidFd;
    TFd socket;
    TFd pixels;
    // The grant pipe, which tells a decoder that asked for memory to go on: bytes only, so
    // that no descriptor can reach it after its file. The program keeps the reading end
    // too, so that a grant to a decoder that has died is not a SIGPIPE.
    TFd grants;
    TFd grantsReader;
};

// Starts executable as a decoder: its socket (3), shared-memory file (4) and the reading end
// of its grant pipe (5) set up, nothing else inherited, and a pidfd to reach it by. None when
// it cannot be started.
std::unique_ptr<TStartedDecoder> StartDecoder(const std::string& executable);

// Kills the decoder, through its pidfd only.
void KillDecoder(int pidFd);

// The decoder executable: the one of the build tree when the running executable lies in
// one, else the one beside the executable or in the libexec folder of its installation;
// empty when there is none.
std::string DecoderExecutable();

// Whether file lies below folder once links are resolved on both sides.
bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);
