#include "Bitmap32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// At most 2^30 pixels, 4 GiB of them: a 20000 x 20000 picture (1.6 GiB) still fits, while
// a size read from a damaged or crafted file, such as 65535 x 32767 (8 GiB), is refused
// before it takes the machine's memory. Width * Height then also stays within an int.
constexpr std::size_t kMaxPixels = std::size_t{1} << 30;

std::string Describe(int width, int height) {
    const double gib = static_cast<double>(width) * static_cast<double>(height) * sizeof(TColor32) /
                       static_cast<double>(std::size_t{1} << 30);
    char text[96];
    std::snprintf(text, sizeof text, "Cannot hold a bitmap of %d x %d pixels (%.1f GiB)", width,
                  height, gib);
    return text;
}

} // namespace

TBitmap32::TBitmap32(QObject* parent) : QObject(parent) {}

TBitmap32::~TBitmap32() = default;

bool TBitmap32::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) {
        return false;
    }
    CheckSize(width, height);
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The new block comes first, so that a failure leaves the bitmap as it was.
    std::unique_ptr<TColor32[]> bits;
    if (count > 0) {
        try {
            // The caller is about to write every pixel: no fill.
            bits = std::make_unique_for_overwrite<TColor32[]>(count);
        } catch (const std::bad_alloc&) {
            throw EBitmap32Error(Describe(width, height) + ": out of memory");
        }
    }
    FBits = std::move(bits);
    FWidth = width;
    FHeight = height;
    Q_EMIT resized();
    Q_EMIT changed();
    return true;
}

void TBitmap32::CheckSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxPixels) {
        throw EBitmap32Error(Describe(width, height));
    }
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

void TBitmap32::Assign(TBitmap32&& other) {
    if (&other == this) {
        return;
    }
    const bool resizes = other.FWidth != FWidth || other.FHeight != FHeight;
    const bool otherResizes = other.FWidth != 0 || other.FHeight != 0;
    FBits = std::move(other.FBits);
    FWidth = std::exchange(other.FWidth, 0);
    FHeight = std::exchange(other.FHeight, 0);
    FProfile = std::exchange(other.FProfile, QByteArray());
    if (resizes) {
        Q_EMIT resized();
    }
    Q_EMIT changed();
    if (otherResizes) {
        Q_EMIT other.resized();
        Q_EMIT other.changed();
    }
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
