// In the program: decoders started ahead of need; trusts none of them to be alive or ready.
#include "DecoderPool.h"

#include "DecoderExit.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/wait.h>

TDecoderPool& TDecoderPool::Shared() {
    static TDecoderPool pool(DecoderExecutable());
    return pool;
}

TDecoderPool::TDecoderPool(std::string executable) : FExecutable(std::move(executable)) {
    FThread = std::thread([this] { Run(); });
}

TDecoderPool::~TDecoderPool() {
    {
        std::lock_guard guard(FLock);
        FStopping = true;
        FChanged.notify_all();
    }
    FThread.join();
    std::lock_guard guard(FLock);
    // Ended and reaped here, not left to the end of the thread that started it: the program
    // would end with it still there, a zombie until init reaps it, or waiting for a request
    // that never comes.
    if (FSpare && FSpare->pid > 0) {
        KillHelper(FSpare->pidFd.Get());
        FRetired.emplace_back(FSpare->pid, std::move(FSpare->pidFd));
    }
    FSpare.reset();
    ReapRetired(true);
}

bool DecoderEnded(TStartedDecoder& decoder, int& status) {
    if (decoder.pid <= 0)
        return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(decoder.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    if (info.si_pid == 0)
        return false;
    while (waitpid(decoder.pid, &status, 0) < 0 && errno == EINTR) {
    }
    decoder.pid = -1;
    return true;
}

std::unique_ptr<TStartedDecoder> TDecoderPool::Wait(TDecodeControl* control) {
    // A cancel wakes every waiter; only the cancelled one gives up.
    if (control)
        control->SetWaker([this] {
            std::lock_guard wake(FLock);
            FChanged.notify_all();
        });
    std::unique_ptr<TStartedDecoder> decoder;
    {
        std::unique_lock guard(FLock);
        if (FSpare) {
            decoder = std::move(FSpare);
        } else {
            TRequest request;
            FRequests.push_back(&request);
            FChanged.notify_all();
            FChanged.wait(guard, [&] {
                return request.answered || FStopping || (control && control->Cancelled());
            });
            if (!request.answered)
                FRequests.erase(std::find(FRequests.begin(), FRequests.end(), &request));
            decoder = std::move(request.decoder);
        }
    }
    if (control)
        control->SetWaker(nullptr);
    return decoder;
}

TDecoderPool::TTaken TDecoderPool::Take(TDecodeControl* control) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TTaken taken{Wait(control)};
        if (!taken.decoder) {
            if (control && control->Cancelled())
                taken.failure = TLoadStatus::Cancelled;
            return taken;
        }
        int status = 0;
        if (!DecoderEnded(*taken.decoder, status))
            return taken;
        // Dead before it had anything of the file: the OOM killer, a crash while it warmed
        // up, a user's kill. One that could not lock itself down would fail again.
        if (WIFEXITED(status) &&
            WEXITSTATUS(status) == static_cast<int>(TDecoderExit::SandboxFailed))
            return {nullptr, TLoadStatus::ReaderNotSecured};
    }
    return {};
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
        FSpareFailed = false;
        FChanged.notify_all();
        if (!FChanged.wait_until(guard, deadline, [this] { return FSpare || FSpareFailed; }) ||
            !FSpare)
            return false;
        socket = FSpare->socket.Get();
    }
    // Its first word says it is ready; the spare stays where it is until taken, and
    // nobody but this thread and the next Take reads from it.
    pollfd ready{socket, POLLIN, 0};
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
        FChanged.wait(guard, [this] {
            return FStopping || !FRequests.empty() || (FWanted && !FSpare && !FSpareFailed);
        });
        if (FStopping)
            return;
        guard.unlock();
        std::unique_ptr<TStartedDecoder> decoder =
            FExecutable.empty() ? nullptr : StartDecoder(FExecutable);
        guard.lock();
        // Those killed since are reaped here, away from any open.
        ReapRetired(false);
        if (!FRequests.empty()) {
            // The oldest open gets it, or learns that none could be started.
            TRequest* request = FRequests.front();
            FRequests.pop_front();
            request->decoder = std::move(decoder);
            request->answered = true;
        } else if (FWanted && !FSpare) {
            FSpare = std::move(decoder);
            FSpareFailed = !FSpare;
            FWanted = false;
        } else if (decoder) {
            KillHelper(decoder->pidFd.Get());
            FRetired.emplace_back(decoder->pid, std::move(decoder->pidFd));
        }
        FChanged.notify_all();
    }
}
