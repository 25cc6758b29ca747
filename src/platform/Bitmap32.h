#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>

// One pixel: bytes blue, green, red, alpha in memory (0xAARRGGBB as a little-endian word).
using TColor32 = std::uint32_t;

// A size the bitmap refuses to hold, or could not get the memory for.
class EBitmap32Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 32-bit bitmap with one contiguous block of top-down rows and no row padding.
class TBitmap32 : public QObject {
    Q_OBJECT

public:
    explicit TBitmap32(QObject* parent = nullptr);
    ~TBitmap32() override;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // Top-down pixels, Width() * Height() of them; null when empty.
    TColor32* Bits() { return FBits.get(); }
    const TColor32* Bits() const { return FBits.get(); }
    TColor32* ScanLine(int y) { return FBits.get() + static_cast<std::size_t>(y) * FWidth; }

    // Negative sizes count as 0. Only a real change of size reallocates (without clearing
    // the new memory) and emits resized() and changed(). Returns whether the size changed.
    // Throws EBitmap32Error for a size CheckSize refuses or whose memory cannot be had;
    // the bitmap then keeps its size and pixels and emits nothing.
    bool SetSize(int width, int height);
    // Throws EBitmap32Error, naming the size, when a bitmap of that size is refused.
    static void CheckSize(int width, int height);
    bool Empty() const { return !FBits || FWidth == 0 || FHeight == 0; }
    // Also forgets the profile.
    void Delete() {
        FProfile.clear();
        SetSize(0, 0);
    }

    // The ICC profile the pixels are in, carried with them; empty for sRGB. Setting it tells
    // observers of a change only through the Changed() that follows.
    const QByteArray& Profile() const { return FProfile; }
    void SetProfile(const QByteArray& profile) { FProfile = profile; }

    // Swaps row i with row Height-1-i through a one-row buffer, then emits changed().
    void FlipVert();

    // Tells observers that the pixels changed.
    void Changed();

    // Takes over other's pixels, size and profile at no cost, leaving other empty: a bitmap filled
    // elsewhere is handed over whole. Emits resized() when the size changes and changed(), as
    // SetSize does; other says the same of its own change. Assigning a bitmap to itself does
    // nothing.
    void Assign(TBitmap32&& other);

    QString ResamplerClassName() const { return FResamplerClassName; }
    void SetResamplerClassName(const QString& name);

Q_SIGNALS:
    void changed();
    void resized();

private:
    int FWidth = 0;
    int FHeight = 0;
    std::unique_ptr<TColor32[]> FBits;
    QByteArray FProfile;
    QString FResamplerClassName;
};
