// The saver and the program's side of it: how the saver ends.
#pragma once

// How pixmeld-saver ends: its exit status.
enum class TSaverExit {
    Saved = 0,
    // FreeImage's writer refused the image.
    Refused = 1,
    // The file could not be written.
    WriteFailed = 2,
    // What the program sent could not be read.
    BadInput = 3,
    // The caps or the lock-down could not be put in place.
    LockDownFailed = 4,
};
