// In the program: lets other threads follow and stop the work of a helper process; trusts
// its own threads only.
#pragma once

#include <functional>
#include <mutex>
#include <sys/types.h>

// Cancel for work done by a helper process: the helper at work is killed at once, through
// its pidfd, and so is one attached later. The decoder's and the saver's controls build on it.
class THelperControl {
public:
    // Ends the helper at once; the work then ends as cancelled. Any thread. Nothing once the
    // work has committed.
    void Cancel();
    bool Cancelled() const;
    // The last chance to cancel, for work that reaches a point of no return (a save about to
    // replace its file): true when not cancelled, and a Cancel from then on comes too late.
    bool Commit();
    // The helper at work, while there is one; -1 else. For diagnostics.
    pid_t HelperPid() const;

    // For the work itself: the helper now at work, killed at once when the work is cancelled
    // already; false then.
    bool Attach(int pidFd, pid_t pid);
    void Detach();
    // Called by Cancel, from the cancelling thread, while set: wakes the work where it waits
    // for something else than its helper.
    void SetWaker(std::function<void()> waker);

private:
    mutable std::mutex FLock;
    int FPidFd = -1;
    pid_t FPid = -1;
    bool FCancelled = false;
    bool FCommitted = false;
    std::function<void()> FWaker;
};
