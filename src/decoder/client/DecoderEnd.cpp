// In the program: reads a decoder's end as a reason; trusts the kernel's word on how it ended.
#include "DecoderEnd.h"

#include "DecoderExit.h"

#include <algorithm>
#include <cctype>
#include <csignal>

namespace {

TLoadStatus OutcomeOfExit(int exitCode) {
    switch (static_cast<TDecoderExit>(exitCode)) {
    case TDecoderExit::OutOfMemory:
        return TLoadStatus::OutOfMemory;
    case TDecoderExit::NotRegularFile:
        return TLoadStatus::NotAFile;
    case TDecoderExit::NoSuchPage:
        return TLoadStatus::NoSuchPage;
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

// libjpeg's words when the data ends early: "Premature end of JPEG file" at the end of the
// file, "premature end of data segment" where a marker cuts the data short; the decoder's
// BMP reader says the same of uncompressed pixels cut short. Other loaders fail on a file
// cut short, or say nothing.
bool SaysDataEndedEarly(const std::string& warning) {
    static const std::string words = "premature end";
    return std::search(warning.begin(), warning.end(), words.begin(), words.end(),
                       [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) == b;
                       }) != warning.end();
}

} // namespace

TLoadStatus OutcomeOfLoad(const std::vector<std::string>& warnings) {
    return std::any_of(warnings.begin(), warnings.end(), SaysDataEndedEarly)
               ? TLoadStatus::LoadedIncomplete
               : TLoadStatus::Loaded;
}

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
