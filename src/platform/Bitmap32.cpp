#include "Bitmap32.h"

#include <algorithm>
#include <cstring>
#include <vector>

TBitmap32::TBitmap32(QObject* parent) : QObject(parent) {}

TBitmap32::~TBitmap32() = default;

bool TBitmap32::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) {
        return false;
    }
    FBits.reset();
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (count > 0) {
        // The caller is about to write every pixel: no fill.
        FBits = std::make_unique_for_overwrite<TColor32[]>(count);
    }
    FWidth = width;
    FHeight = height;
    Q_EMIT resized();
    Q_EMIT changed();
    return true;
}

void TBitmap32::FlipVert() {
    if (!Empty() && FHeight > 1) {
        const auto rowBytes = static_cast<std::size_t>(FWidth) * sizeof(TColor32);
        std::vector<TColor32> row(static_cast<std::size_t>(FWidth));
        for (int y = 0; y < FHeight / 2; ++y) {
            TColor32* top = ScanLine(y);
            TColor32* bottom = ScanLine(FHeight - 1 - y);
            std::memcpy(row.data(), top, rowBytes);
            std::memcpy(top, bottom, rowBytes);
            std::memcpy(bottom, row.data(), rowBytes);
        }
    }
    Changed();
}

void TBitmap32::Changed() {
    Q_EMIT changed();
}

void TBitmap32::SetResamplerClassName(const QString& name) {
    if (name != FResamplerClassName) {
        FResamplerClassName = name;
        Changed();
    }
}
