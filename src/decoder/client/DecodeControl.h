// In the program: lets other threads follow and stop an open; trusts its own threads only.
#pragma once

#include "HelperControl.h"

#include <atomic>
#include <functional>

// Lets other threads follow a decode and stop it: Cancel ends the decoder at once, and the
// decode then returns with Cancelled.
class TDecodeControl : public THelperControl {
public:
    // From 0 to 1: the file read, then the image received. 0 throughout an open of a format
    // whose loader reads the whole file before it decodes any of it, which gives no measure
    // (TFormatHooks::readsAllFirst): it is busy, for as long as it takes. Any thread.
    double Progress() const { return FProgress.load(std::memory_order_relaxed); }
    // The decoder at work, while there is one; for diagnostics.
    int DecoderPid() const { return HelperPid(); }

    // Called on the decoding thread after each word from the decoder, with the progress.
    // Set it before the decode starts.
    std::function<void(double progress)> onProgress;

    // For the decode itself.
    void SetProgress(double progress);

private:
    std::atomic<double> FProgress{0.0};
};
