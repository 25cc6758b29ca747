// In the program: cancel and progress of an open; trusts its own threads only.
#include "DecodeControl.h"

#include "DecoderSpawn.h"

void TDecodeControl::Cancel() {
    std::function<void()> waker;
    {
        std::lock_guard guard(FLock);
        FCancelled = true;
        if (FPid > 0)
            KillDecoder(FPidFd);
        waker = FWaker;
    }
    // Outside the lock: the waker takes the pool's, which is held while Cancelled is asked.
    if (waker)
        waker();
}

void TDecodeControl::SetWaker(std::function<void()> waker) {
    std::lock_guard guard(FLock);
    FWaker = std::move(waker);
}

bool TDecodeControl::Cancelled() const {
    std::lock_guard guard(FLock);
    return FCancelled;
}

void TDecodeControl::Attach(int pidFd, int pid) {
    std::lock_guard guard(FLock);
    FPidFd = pidFd;
    FPid = pid;
    if (FCancelled)
        KillDecoder(FPidFd);
}

int TDecodeControl::DecoderPid() const {
    std::lock_guard guard(FLock);
    return FPid;
}

void TDecodeControl::SetProgress(double progress) {
    FProgress.store(progress, std::memory_order_relaxed);
    if (onProgress)
        onProgress(progress);
}

void TDecodeControl::Detach() {
    std::lock_guard guard(FLock);
    FPidFd = -1;
    FPid = -1;
}
