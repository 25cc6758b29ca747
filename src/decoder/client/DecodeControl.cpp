// In the program: progress of an open; trusts its own threads only.
#include "DecodeControl.h"

void TDecodeControl::SetProgress(double progress) {
    FProgress.store(progress, std::memory_order_relaxed);
    if (onProgress)
        onProgress(progress);
}
