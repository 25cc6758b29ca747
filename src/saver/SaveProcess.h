// In the program: writes an image through a saver process; trusts the saver's word only for
// whether the writer took the image, and its own flag for whether the save was cancelled.
#pragma once

// Writes an image in a process of its own, pixmeld-saver, that is killed on Cancel: the
// only way to stop FreeImage's writers promptly, as they cannot be stopped from inside.
// The process is started afresh, not forked: after a fork, a program with threads (a Qt
// program has several) may call only async-signal-safe functions in the child, and a
// writer calls malloc and more. The image goes over as the decoder sends its images: its
// record in one shared-memory file, its pixels in another, used there in place.

#include "HelperControl.h"

#include <FreeImage.h>

#include <string>

// The saving program: HelperExecutable's; empty when there is none.
std::string SaverExecutable();

// Lets another thread cancel a save: Cancel stops it at once, unless it has already
// replaced the file (Commit), and the save then fails with Cancelled.
class TSaveControl : public THelperControl {
public:
    // saver: the saving program to run.
    explicit TSaveControl(std::string saver = SaverExecutable()) : FSaver(std::move(saver)) {}
    const std::string& Saver() const { return FSaver; }

private:
    std::string FSaver;
};

enum class TSaveOutcome {
    Saved,
    // FreeImage's writer refused the image.
    Refused,
    // The image cannot travel to the saving process (no pixels, or metadata beyond the
    // wire's caps): the caller may write it itself.
    CannotSend,
    Cancelled,
    // Anything else: error holds the system's reason when there is one.
    Failed,
};

// Writes image in format to fileFd, an empty file opened for reading and writing, in the
// saving process control names. Blocks until done or cancelled.
TSaveOutcome SaveInSubprocess(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags, int fileFd,
                              TSaveControl& control, int& error);
