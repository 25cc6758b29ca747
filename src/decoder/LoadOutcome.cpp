// In the program: reads a decoder's end as a reason; trusts the kernel's word on how it ended.
#include "LoadOutcome.h"

#include "DecoderExit.h"

#include <csignal>

namespace {

TLoadStatus OutcomeOfExit(int exitCode) {
    switch (static_cast<TDecoderExit>(exitCode)) {
    case TDecoderExit::OutOfMemory:
        return TLoadStatus::OutOfMemory;
    case TDecoderExit::NotRegularFile:
        return TLoadStatus::NotAFile;
    case TDecoderExit::SandboxFailed:
        return TLoadStatus::ReaderNotSecured;
    case TDecoderExit::Sent:
    case TDecoderExit::BadArguments:
    case TDecoderExit::NotReadable:
    case TDecoderExit::LoadFailed:
    case TDecoderExit::ReadPastEnd:
    case TDecoderExit::NotOpened:
    case TDecoderExit::ClaimExceedsFile:
    case TDecoderExit::SendFailed:
    case TDecoderExit::NoRequest:
        return TLoadStatus::Damaged;
    }
    // A status the decoder has no name for: it did not end by its own choice.
    return TLoadStatus::Damaged;
}

} // namespace

TLoadStatus OutcomeOfEnd(TDecoderEnd end, int exitCode, int signal, bool spentItsCpu) {
    switch (end) {
    case TDecoderEnd::TimedOut:
        return TLoadStatus::TookTooLong;
    case TDecoderEnd::Signalled:
        // The soft CPU limit sends SIGXCPU, the hard one SIGKILL.
        if (signal == SIGXCPU || (signal == SIGKILL && spentItsCpu))
            return TLoadStatus::TookTooLong;
        return TLoadStatus::Damaged;
    case TDecoderEnd::Exited:
        return OutcomeOfExit(exitCode);
    case TDecoderEnd::NotStarted:
    case TDecoderEnd::BadOutput:
    case TDecoderEnd::Stopped:
        return TLoadStatus::Damaged;
    }
    return TLoadStatus::Damaged;
}
