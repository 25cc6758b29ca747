#pragma once

// Writes an image in a process of its own, pixmeld-saver, that is killed on Cancel: the
// only way to stop FreeImage's writers promptly, as they cannot be stopped from inside.
// The process is started afresh, not forked: after a fork, a program with threads (a Qt
// program has several) may call only async-signal-safe functions in the child, and a
// writer calls malloc and more. The image goes over as the decoder sends its images: its
// description in one shared-memory file, its pixels in another, used there in place.

#include <FreeImage.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Lets another thread follow a save and cancel it.
class TSaveControl {
public:
    // Stops the save at once, unless it has already replaced the file; the save then
    // fails with Cancelled. Any thread.
    void Cancel();
    bool Cancelled() const;
    // The last chance to cancel: true when not cancelled, and a Cancel from then on comes
    // too late. For the save itself, just before it replaces the file.
    bool Commit();

    // Called on the saving thread as bytes are written, with the count so far. Set it
    // before the save starts.
    std::function<void(uint64_t written)> onWritten;
    // For tests: the writing process stops itself (SIGSTOP) after its first bytes, so that a
    // save is caught midway whatever the machine's speed.
    bool pauseMidway = false;

    // The writing process, while there is one; -1 else.
    int SaverPid() const;

    // For the save itself.
    bool Attach(int pidFd, int pid);
    void Detach();

private:
    mutable std::mutex FLock;
    int FPidFd = -1;
    int FPid = -1;
    bool FCancelled = false;
    bool FCommitted = false;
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
// saving process. Blocks until done or cancelled.
TSaveOutcome SaveInSubprocess(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags, int fileFd,
                              TSaveControl& control, int& error);

// The saving program: the one of the build tree when the running executable lies in one,
// else the one beside the executable or in the libexec folder of its installation. Empty
// when there is none.
std::string SaverExecutable();
