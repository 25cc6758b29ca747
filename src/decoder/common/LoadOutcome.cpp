// The program.
#include "LoadOutcome.h"

// Sorts the ways an open can end into those with an image and those without, and spells each one's
// name. Both switches list every status and have no default, so a compiler that warns about
// unhandled enumerators points at each place a new status must be added. The return after each
// switch serves only values that no enumerator names.
bool IsLoaded(TLoadStatus status) {
    switch (status) {
    case TLoadStatus::Loaded:
    case TLoadStatus::LoadedIncomplete:
        // An incomplete image counts as loaded, so a caller that must warn has to look at the
        // status itself.
        return true;
    case TLoadStatus::CannotRead:
    case TLoadStatus::NotAFile:
    case TLoadStatus::Empty:
    case TLoadStatus::UnknownFormat:
    case TLoadStatus::Damaged:
    case TLoadStatus::TooLarge:
    case TLoadStatus::NoSuchPage:
    case TLoadStatus::OutOfMemory:
    case TLoadStatus::TookTooLong:
    case TLoadStatus::Cancelled:
    case TLoadStatus::ReaderNotStarted:
    case TLoadStatus::ReaderNotSecured:
        return false;
    }
    return false;
}

// Returns string literals, which last as long as the program and must not be freed.
const char* LoadStatusName(TLoadStatus status) {
    switch (status) {
    case TLoadStatus::Loaded:
        return "Loaded";
    case TLoadStatus::LoadedIncomplete:
        return "LoadedIncomplete";
    case TLoadStatus::CannotRead:
        return "CannotRead";
    case TLoadStatus::NotAFile:
        return "NotAFile";
    case TLoadStatus::Empty:
        return "Empty";
    case TLoadStatus::UnknownFormat:
        return "UnknownFormat";
    case TLoadStatus::Damaged:
        return "Damaged";
    case TLoadStatus::TooLarge:
        return "TooLarge";
    case TLoadStatus::NoSuchPage:
        return "NoSuchPage";
    case TLoadStatus::OutOfMemory:
        return "OutOfMemory";
    case TLoadStatus::TookTooLong:
        return "TookTooLong";
    case TLoadStatus::Cancelled:
        return "Cancelled";
    case TLoadStatus::ReaderNotStarted:
        return "ReaderNotStarted";
    case TLoadStatus::ReaderNotSecured:
        return "ReaderNotSecured";
    }
    return "?";
}
