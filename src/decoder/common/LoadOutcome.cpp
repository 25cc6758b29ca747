// The program.
#include "LoadOutcome.h"

bool IsLoaded(TLoadStatus status) {
    switch (status) {
    case TLoadStatus::Loaded:
    case TLoadStatus::LoadedIncomplete:
        return true;
    case TLoadStatus::CannotRead:
    case TLoadStatus::NotAFile:
    case TLoadStatus::Empty:
    case TLoadStatus::UnknownFormat:
    case TLoadStatus::Damaged:
    case TLoadStatus::TooLarge:
    case TLoadStatus::OutOfMemory:
    case TLoadStatus::TookTooLong:
    case TLoadStatus::Cancelled:
    case TLoadStatus::ReaderNotStarted:
    case TLoadStatus::ReaderNotSecured:
        return false;
    }
    return false;
}
