// In the program: decoders started ahead of need; trusts none of them to be alive or ready.
#pragma once

#include "DecodeControl.h"
#include "DecoderStart.h"
#include "LoadOutcome.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Keeps one decoder waiting, and starts one for each open that finds none: opens at once
// each get their own and never wait on another's. Decoders are started from a thread of
// the pool's own that lives as long as it: a decoder is killed when the thread that started
// it ends.
class TDecoderPool {
public:
    // The program's pool, of the decoder DecoderExecutable finds.
    static TDecoderPool& Shared();
    // A pool of the decoder executable.
    explicit TDecoderPool(std::string executable);
    // Kills the waiting decoder and reaps it, and every decoder retired: none outlives the
    // pool, not even as a zombie.
    ~TDecoderPool();
    TDecoderPool(const TDecoderPool&) = delete;
    TDecoderPool& operator=(const TDecoderPool&) = delete;

    struct TTaken {
        std::unique_ptr<TStartedDecoder> decoder;
        // Why there is none: ReaderNotStarted, or Cancelled.
        TLoadStatus failure = TLoadStatus::ReaderNotStarted;
    };
    // A decoder for one file: the waiting one, else one started now. A waiting one found
    // dead is reaped and replaced once. None when it cannot be started, or when control is
    // cancelled meanwhile; the next call tries afresh. The next waiting decoder is started
    // once this one's work is done (Prepare): started at once, it would take the processor
    // from the work it is to follow.
    TTaken Take(TDecodeControl* control);
    void Prepare();
    // A decoder that was killed and is left to reap.
    void Retire(pid_t pid, TFd pidFd);
    // Whether a decoder is waiting and ready for its file, waiting up to timeout for one.
    bool Ready(std::chrono::milliseconds timeout);

private:
    // One open waiting for a decoder of its own.
    struct TRequest {
        std::unique_ptr<TStartedDecoder> decoder;
        bool answered = false;
    };
    std::unique_ptr<TStartedDecoder> Wait(TDecodeControl* control);
    // Reaps the retired decoders that have ended, or all of them, with the lock held.
    void ReapRetired(bool all);
    void Run();

    const std::string FExecutable;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::unique_ptr<TStartedDecoder> FSpare;
    // Oldest first.
    std::deque<TRequest*> FRequests;
    std::vector<std::pair<pid_t, TFd>> FRetired;
    bool FWanted = false;
    bool FSpareFailed = false;
    bool FStopping = false;
    std::thread FThread;
};

// Whether a started decoder has ended; one that has is reaped, with its wait status.
bool DecoderEnded(TStartedDecoder& decoder, int& status);
