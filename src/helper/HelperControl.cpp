// In the program; trusts its own threads only.
#include "HelperControl.h"

#include "HelperProcess.h"

void THelperControl::Cancel() {
    std::function<void()> waker;
    {
        std::lock_guard guard(FLock);
        if (FCommitted)
            return;
        FCancelled = true;
        if (FPid > 0)
            KillHelper(FPidFd);
        waker = FWaker;
    }
    // Outside the lock: the waker takes locks of its own, which are held while Cancelled is
    // asked.
    if (waker)
        waker();
}

bool THelperControl::Cancelled() const {
    std::lock_guard guard(FLock);
    return FCancelled;
}

bool THelperControl::Commit() {
    std::lock_guard guard(FLock);
    FCommitted = !FCancelled;
    return FCommitted;
}

pid_t THelperControl::HelperPid() const {
    std::lock_guard guard(FLock);
    return FPid;
}

bool THelperControl::Attach(int pidFd, pid_t pid) {
    std::lock_guard guard(FLock);
    FPidFd = pidFd;
    FPid = pid;
    if (FCancelled)
        KillHelper(FPidFd);
    return !FCancelled;
}

void THelperControl::Detach() {
    std::lock_guard guard(FLock);
    FPidFd = -1;
    FPid = -1;
}

void THelperControl::SetWaker(std::function<void()> waker) {
    std::lock_guard guard(FLock);
    FWaker = std::move(waker);
}
