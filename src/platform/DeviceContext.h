#pragma once

#include <FreeImage.h>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QTransform>

#include <cstdint>

class QPainter;

// A drawing surface that stands in for a device context: it draws through a QPainter
// and knows the colour the surface shows where nothing is drawn.
class TDeviceContext {
public:
    TDeviceContext(QPainter& painter, const QColor& background);

    QPainter& Painter() const { return FPainter; }
    QColor Background() const { return FBackground; }
    int StretchMode() const { return FStretchMode; }
    void SetStretchMode(int mode) { FStretchMode = mode; }
    // The ICC profile of the screen drawn on; empty for sRGB.
    const QByteArray& DisplayProfile() const { return FDisplayProfile; }
    void SetDisplayProfile(const QByteArray& profile) { FDisplayProfile = profile; }

private:
    QPainter& FPainter;
    QColor FBackground;
    int FStretchMode = 0;
    QByteArray FDisplayProfile;
};

using HDC = TDeviceContext*;

struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

constexpr int COLORONCOLOR = 3;
constexpr unsigned DIB_RGB_COLORS = 0;
constexpr unsigned SRCCOPY = 0x00CC0020;

// Sets how StretchDIBits scales; returns the previous mode, or 0 for a null surface.
int SetStretchBltMode(HDC dc, int mode);

// Stretches a source rectangle of a device-independent bitmap (rows bottom-up when
// biHeight > 0) onto the destination rectangle, nearest pixel, aspect ratio not kept.
// Returns the number of scan lines drawn, 0 when nothing could be drawn.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info,
                  unsigned usage, unsigned rop);

// Where a stretch lands: the destination in the pixels it is sampled at (the surface's own
// device pixels when the painter only scales and moves), and the part of it that is sampled.
struct TStretchPlacement {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    QRect area;
    // From those pixels to the painter's coordinates.
    QTransform toPainter;
    qreal ratio = 1.0;

    bool operator==(const TStretchPlacement& other) const = default;
};

// The placement of a destination rectangle on dc. With wholeSurface, the part sampled is all
// of the destination the surface holds, the painter's clip set aside: a stretch kept for later
// paints then serves whatever part they repaint.
TStretchPlacement PlaceStretch(HDC dc, TRect dest, bool wholeSurface);

// What StretchDIBits would draw at a placement, as an image of Format_RGB32 the size of its
// area; a null image when the bitmap cannot be read.
QImage StretchDIBitsImage(const TStretchPlacement& placement, int xSrc, int ySrc, int srcWidth,
                          int srcHeight, const void* bits, const BITMAPINFO* info);

// Draws an image made by StretchDIBitsImage, as StretchDIBits draws its own.
void DrawStretched(HDC dc, const TStretchPlacement& placement, const QImage& image);

// Whether StretchDIBits can read bitmaps of this header's layout: 1, 4, 8, 16, 24 and
// 32 bits a pixel, uncompressed, or 16 and 32 bits with bit-fields whose masks are each a
// contiguous run of bits within the pixel (a zero mask is a colour that reads 0).
bool IsStretchableDIB(const BITMAPINFO* info);

// Fills a rectangle with the surface's background colour.
void FillBackground(HDC dc, const TRect& rect);
