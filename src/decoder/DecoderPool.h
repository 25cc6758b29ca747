// In the program: decoders started ahead of need; trusts none of them to be alive or ready.
#pragma once

#include "DecoderSpawn.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Keeps one decoder waiting. The decoders are started from a thread of its own that lives
// as long as the pool: a decoder is killed when the thread that started it ends.
class TDecoderPool {
public:
    // The program's pool, of the decoder DecoderExecutable finds.
    static TDecoderPool& Shared();
    ~TDecoderPool();
    TDecoderPool(const TDecoderPool&) = delete;
    TDecoderPool& operator=(const TDecoderPool&) = delete;

    // The waiting decoder, started now if none waits; none when no decoder can be started.
    // The next is started once this one's work is done (Prepare): started at once, it would
    // take the processor from the work it is to follow.
    std::unique_ptr<TStartedDecoder> Take();
    void Prepare();
    // A decoder that was killed and is left to reap.
    void Retire(pid_t pid, TFd pidFd);
    bool Ready(std::chrono::milliseconds timeout);

private:
    explicit TDecoderPool(std::string executable);
    // Reaps the retired decoders that have ended, or all of them, with the lock held.
    void ReapRetired(bool all);
    void Run();

    const std::string FExecutable;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::unique_ptr<TStartedDecoder> FSpare;
    std::vector<std::pair<pid_t, TFd>> FRetired;
    bool FWanted = false;
    bool FFailed = false;
    bool FStopping = false;
    std::thread FThread;
};
