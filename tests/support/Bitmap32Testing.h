/*
 * Counts the change and resize signals of a bitmap and copies its pixels into a vector.
 */
#pragma once

#include "Bitmap32.h"

#include <QObject>
#include <vector>

// Counts what observers of a bitmap hear.
struct Observer {
    // The lambdas hold this, so the observer must stay at its address while the bitmap can emit.
    explicit Observer(TBitmap32& bitmap) {
        QObject::connect(&bitmap, &TBitmap32::changed, [this] { ++changes; });
        QObject::connect(&bitmap, &TBitmap32::resized, [this] { ++resizes; });
    }
    int changes = 0;
    int resizes = 0;
};

inline std::vector<TColor32> Pixels(const TBitmap32& bitmap) {
    return {bitmap.Bits(), bitmap.Bits() + bitmap.Width() * bitmap.Height()};
}
