#pragma once

#include "Bitmap32.h"
#include "ColourTransform.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>
#include <QSize>

class QSizeGrip;

// smScale draws the bitmap at Scale; smOptimalScaled shrinks it to fit the viewport when it
// would not fit at Scale, keeping its aspect ratio.
enum TScaleMode { smScale = 2, smOptimalScaled = 5 };

// A scrollable view that owns one 32-bit bitmap and shows it opaque: the alpha byte is not
// drawn, as a plain blit of 32-bit pixels to the screen ignores it.
//
// Colours are drawn as the bitmap's profile means them on the screen's profile (see
// TDisplayProfiles); where that needs a conversion, the part of the viewport the bitmap covers
// is converted once and kept until the bitmap, the layout or a profile changes.
//
// Layout and drawing work in device pixels, so at Scale 1 one bitmap pixel covers one screen
// pixel on high-density screens too. Pixels are sampled straight from the bitmap's memory,
// and only those the viewport shows, so a paint costs what the viewport costs.
class TImgView32 : public QAbstractScrollArea {
    Q_OBJECT
    // Settable from a form description.
    Q_PROPERTY(double Scale READ Scale WRITE SetScale)
    Q_PROPERTY(bool Centered READ Centered WRITE SetCentered)
    Q_PROPERTY(int OverSize READ OverSize WRITE SetOverSize)
    Q_PROPERTY(bool ShowHandleGrip READ ShowHandleGrip WRITE SetShowHandleGrip)
    Q_PROPERTY(QString bitmapResamplerClassName READ BitmapResamplerClassName WRITE
                   SetBitmapResamplerClassName)

public:
    explicit TImgView32(QWidget* parent = nullptr);
    ~TImgView32() override;

    TBitmap32* Bitmap() { return &FBitmap; }
    const TBitmap32* Bitmap() const { return &FBitmap; }
    QString BitmapResamplerClassName() const { return FBitmap.ResamplerClassName(); }
    void SetBitmapResamplerClassName(const QString& name) { FBitmap.SetResamplerClassName(name); }

    TScaleMode ScaleMode() const { return FScaleMode; }
    void SetScaleMode(TScaleMode mode);

    // Values that are not finite and positive are ignored.
    double Scale() const { return FScale; }
    void SetScale(double scale);

    // Whether a bitmap smaller than the viewport is centred rather than put at the top left.
    bool Centered() const { return FCentered; }
    void SetCentered(bool centered);

    // Empty space kept around the bitmap on every side, in logical pixels; negative counts as 0.
    int OverSize() const { return FOverSize; }
    void SetOverSize(int overSize);

    // A size grip for the window in the corner between the two scroll bars.
    bool ShowHandleGrip() const { return FShowHandleGrip; }
    void SetShowHandleGrip(bool show);

    // The size a bitmap is drawn at in a viewport, both in device pixels.
    static QSize DrawnSize(TScaleMode mode, QSize bitmap, QSize viewport, double scale);

    // Where the bitmap is drawn, in the viewport's device pixels (its logical pixels at a
    // device pixel ratio of 1); empty when there is nothing to draw.
    QRect DrawnRect() const;

Q_SIGNALS:
    // After every change of the bitmap's pixels or size, and of the scale mode.
    void changed();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void BitmapChanged();
    void UpdateLayout();
    QSize ViewportDeviceSize() const;

    TBitmap32 FBitmap;
    TScaleMode FScaleMode = smScale;
    double FScale = 1.0;
    bool FCentered = true;
    int FOverSize = 0;
    bool FShowHandleGrip = false;
    QSizeGrip* FGrip = nullptr;

    // Worked out by UpdateLayout, in device pixels.
    QSize FDrawnSize;
    bool FScrollsH = false;
    bool FScrollsV = false;
    bool FInLayout = false;

    // Reused between paints: the visible part of the drawn bitmap.
    QImage FScratch;

    TColourTransformCache FTransforms;
    // The converted part of the bitmap the viewport shows, and what it was made for.
    QImage FConverted;
    QRect FConvertedDrawn;
    QRect FConvertedPart;
    std::shared_ptr<const TColourTransform> FConvertedBy;
};
