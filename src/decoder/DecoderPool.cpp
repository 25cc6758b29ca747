// In the program: decoders started ahead of need; trusts none of them to be alive or ready.
#include "DecoderPool.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/wait.h>

// Keeps at most one decoder started in advance, so that Take can hand it over without waiting for
// a start. Callers and the pool's thread meet in FWanted, FSpare and FFailed under FLock: Prepare,
// Take or Ready sets the wish, Run answers it with a spare or a failure, and FChanged wakes the
// waiting side. Killed decoders go through Retire and are reaped after a later start or at
// destruction.
TDecoderPool& TDecoderPool::Shared() {
    static TDecoderPool pool(DecoderExecutable());
    return pool;
}

TDecoderPool::TDecoderPool(std::string executable) : FExecutable(std::move(executable)) {
    if (!FExecutable.empty())
        FThread = std::thread([this] { Run(); });
}

TDecoderPool::~TDecoderPool() {
    {
        std::lock_guard guard(FLock);
        FStopping = true;
        FChanged.notify_all();
        ReapRetired(true);
    }
    // Joined with the lock released: Run must take FLock again to see FStopping, so joining under
    // it would deadlock.
    if (FThread.joinable())
        FThread.join();
}

std::unique_ptr<TStartedDecoder> TDecoderPool::Take() {
    std::unique_lock guard(FLock);
    // Without an executable there is no thread to answer, and the wait below would never end.
    if (FExecutable.empty())
        return nullptr;
    if (!FSpare) {
        FWanted = true;
        FChanged.notify_all();
        FChanged.wait(guard, [this] { return FSpare || FFailed; });
    }
    std::unique_ptr<TStartedDecoder> spare = std::move(FSpare);
    FFailed = false;
    // Left set, this would make Run start the next decoder as soon as FSpare is empty.
    FWanted = false;
    return spare;
}

void TDecoderPool::Prepare() {
    std::lock_guard guard(FLock);
    FWanted = true;
    FChanged.notify_all();
}

void TDecoderPool::Retire(pid_t pid, TFd pidFd) {
    std::lock_guard guard(FLock);
    FRetired.emplace_back(pid, std::move(pidFd));
}

bool TDecoderPool::Ready(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int socket = -1;
    {
        std::unique_lock guard(FLock);
        FWanted = true;
        FChanged.notify_all();
        if (!FChanged.wait_until(guard, deadline, [this] { return FSpare || FFailed; }) || !FSpare)
            return false;
        socket = FSpare->socket.Get();
    }
    // Its first word says it is ready; the spare stays where it is until taken, and
    // nobody but this thread and the next Take reads from it.
    pollfd ready{socket, POLLIN, 0};
    // Both waits share one deadline: if the spare took 30 of 100 ms, 70 remain. A negative rest
    // becomes 0, since poll would wait forever on it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1 &&
           (ready.revents & POLLIN) != 0;
}

void TDecoderPool::ReapRetired(bool all) {
    for (auto it = FRetired.begin(); it != FRetired.end();) {
        int status = 0;
        pid_t done;
        do {
            done = waitpid(it->first, &status, all ? 0 : WNOHANG);
        } while (done < 0 && errno == EINTR);
        // Zero comes only with WNOHANG and means still running; an ended child and a failed wait
        // both leave the list.
        if (done == 0) {
            ++it;
            continue;
        }
        it = FRetired.erase(it);
    }
}

void TDecoderPool::Run() {
    std::unique_lock guard(FLock);
    for (;;) {
        FChanged.wait(guard, [this] { return FStopping || (FWanted && !FSpare); });
        if (FStopping)
            return;
        // Unlocked during the start, so that Prepare and Retire need not wait for it.
        guard.unlock();
        std::unique_ptr<TStartedDecoder> spare = StartDecoder(FExecutable);
        guard.lock();
        // Those killed since are reaped here, away from any open.
        ReapRetired(false);
        FSpare = std::move(spare);
        FFailed = !FSpare;
        // The wish is dropped after a failure, or the loop would retry without pause.
        if (FFailed)
            FWanted = false;
        FChanged.notify_all();
    }
}
