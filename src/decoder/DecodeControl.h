// In the program: lets other threads follow and stop an open; trusts its own threads only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

// Lets other threads follow a decode and stop it.
class TDecodeControl {
public:
    // Ends the decoder at once; the decode then returns with Cancelled. Any thread.
    void Cancel();
    bool Cancelled() const;
    // From 0 to 1: the file read, then the image received. Any thread.
    double Progress() const { return FProgress.load(std::memory_order_relaxed); }
    // The decoder at work, while there is one; for diagnostics.
    int DecoderPid() const;

    // Called on the decoding thread after each word from the decoder, with the progress.
    // Set it before the decode starts.
    std::function<void(double progress)> onProgress;

    // For the decode itself.
    void Attach(int pidFd, int pid);
    void Detach();
    void SetProgress(double progress);
    // Called by Cancel, from the cancelling thread, while set: wakes the decode where it
    // waits for a decoder.
    void SetWaker(std::function<void()> waker);

private:
    mutable std::mutex FLock;
    int FPidFd = -1;
    int FPid = -1;
    bool FCancelled = false;
    std::function<void()> FWaker;
    std::atomic<double> FProgress{0.0};
};
