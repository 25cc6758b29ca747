#pragma once

#include "DecoderOpen.h"

// Whether the file's format is known and readable, but no image came of it.
inline bool IsFailedLoad(const TDecodeResult& result) {
    const FREE_IMAGE_FORMAT format = result.outcome.facts.format;
    return !result.image && !IsLoaded(result.outcome.status) &&
           result.outcome.status != TLoadStatus::UnknownFormat && format != FIF_UNKNOWN &&
           FreeImage_FIFSupportsReading(format);
}
