// In the program; trusts the saver's exit status only for what the writer said.
#include "SaveProcess.h"

#include "HelperLookup.h"
#include "HelperProcess.h"
#include "ImageWriter.h"
#include "SaverExit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pixels go to the shared memory this much at a time, so that a Cancel is heard between.
constexpr uint64_t CopyStep = uint64_t{64} << 20;

// Writes all of size or returns false, carrying on after short writes and interrupts. pwrite takes
// its own offset, so the descriptor's file position stays where it was.
bool WriteAt(int fd, const std::byte* data, uint64_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t put = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<uint64_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

// Waits for the saver to end; its exit status, or -1.
int WaitFor(const THelperProcess& saver) {
    // A pidfd turns readable when its process ends. The poll only waits; waitpid below reaps the
    // process and fetches its status.
    pollfd ended{saver.pidFd.Get(), POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (waitpid(saver.pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A saver ended by a signal has no exit status; the -1 matches no TSaverExit value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string SaverExecutable() {
    return HelperExecutable("pixmeld-saver");
}

TSaveOutcome SaveInSubprocess(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags, int fileFd,
                              TSaveControl& control, int& error) {
    // Stays 0 unless a reason is known, so Failed can come back with error 0.
    error = 0;
    const std::optional<TEncodedImage> encoded = EncodeImage(image);
    if (!encoded)
        return TSaveOutcome::CannotSend;
    if (control.Saver().empty()) {
        error = ENOENT;
        return TSaveOutcome::Failed;
    }
    // Reads errno when called, so it must run straight after the call that failed, before anything
    // else can overwrite it.
    const auto failed = [&error] {
        error = errno;
        return TSaveOutcome::Failed;
    };

    const TFd record(memfd_create("pixmeld-save-record", MFD_CLOEXEC));
    const TFd pixels(memfd_create("pixmeld-save-pixels", MFD_CLOEXEC));
    // The pixel file gets its full length before the copy, at least one byte even for an image
    // without pixel bytes. Any gap between blocks therefore reads as zeros.
    if (!record.Valid() || !pixels.Valid() ||
        !WriteAt(record.Get(), encoded->record.data(), encoded->record.size(), 0) ||
        ftruncate(pixels.Get(), static_cast<off_t>(std::max<uint64_t>(encoded->pixelBytes, 1))) !=
            0)
        return failed();
    for (const TPixelBlock& block : encoded->blocks) {
        // A block of 150 MiB goes over in steps of 64, 64 and 22 MiB, with Cancel checked before
        // each.
        for (uint64_t done = 0; done < block.size; done += CopyStep) {
            if (control.Cancelled())
                return TSaveOutcome::Cancelled;
            const uint64_t size = std::min(CopyStep, block.size - done);
            if (!WriteAt(pixels.Get(), block.data + done, size, block.offset + done))
                return failed();
        }
    }
    // Catches a Cancel that came during the last step, before a process is started for nothing.
    if (control.Cancelled())
        return TSaveOutcome::Cancelled;

    // The saver's descriptors, in the order of SaverMain.cpp.
    const std::array<int, 3> given{record.Get(), pixels.Get(), fileFd};
    const std::array<std::string, 2> arguments{std::to_string(format), std::to_string(flags)};
    const std::optional<THelperProcess> saver = StartHelper(control.Saver(), given, arguments);
    if (!saver)
        return failed();
    // Between Attach and Detach a Cancel from another thread can reach the saver. Detach follows
    // the wait because the system may give a reaped process's pid to another one.
    control.Attach(saver->pidFd.Get(), saver->pid);
    const int status = WaitFor(*saver);
    control.Detach();

    // Our own flag decides: a writer killed midway may even have reported success.
    if (control.Cancelled())
        return TSaveOutcome::Cancelled;
    switch (status) {
    case static_cast<int>(TSaverExit::Saved):
        return TSaveOutcome::Saved;
    case static_cast<int>(TSaverExit::Refused):
        return TSaveOutcome::Refused;
    case static_cast<int>(TSaverExit::WriteFailed):
        // Only the exit status comes back from the saver, not its errno, so a general I/O error
        // stands in for the reason.
        error = EIO;
        return TSaveOutcome::Failed;
    default:
        // Takes in BadInput, LockDownFailed, the -1 from WaitFor and any unknown status.
        return TSaveOutcome::Failed;
    }
}
