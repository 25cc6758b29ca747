#include "ImgView32.h"

#include "DisplayProfile.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QSizeGrip>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Ties go to the even integer, as Delphi's Round does, so layouts match Graphics32's.
// Sizes beyond what a widget can be are capped, so the scroll arithmetic stays in range.
int RoundSide(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    return static_cast<int>(std::min(std::nearbyint(value), double{QWIDGETSIZE_MAX}));
}

QSize ToDevice(QSize logical, qreal dpr) {
    return {qRound(logical.width() * dpr), qRound(logical.height() * dpr)};
}

// The source pixels one destination pixel reads: i0 and i1 weighted (256 - w1) : w1.
struct Tap {
    int i0;
    int i1;
    std::uint32_t w1;
};

// Taps for destination pixels [first, first + count) of n drawn from len source pixels.
// Pixel centres line up: destination pixel d sits at source position (d + 0.5) * len / n.
//
// Linear sampling reads the two nearest source pixels only, also when shrinking. A kernel
// widened to the shrink factor would be smoother but would read every pixel of a large
// bitmap on each paint; this way a paint costs what the viewport costs.
std::vector<Tap> MakeTaps(int len, int n, int first, int count, bool linear) {
    std::vector<Tap> taps(static_cast<std::size_t>(count));
    const double step = static_cast<double>(len) / n;
    for (int k = 0; k < count; ++k) {
        const double centre = (first + k + 0.5) * step;
        Tap& tap = taps[static_cast<std::size_t>(k)];
        if (!linear) {
            const int i = std::clamp(static_cast<int>(std::floor(centre)), 0, len - 1);
            tap = {i, i, 0};
            continue;
        }
        const double u = centre - 0.5;
        const int i0 = static_cast<int>(std::floor(u));
        if (i0 < 0) {
            tap = {0, 0, 0};
        } else if (i0 >= len - 1) {
            tap = {len - 1, len - 1, 0};
        } else {
            tap = {i0, i0 + 1, static_cast<std::uint32_t>(std::lround((u - i0) * 256.0))};
        }
    }
    return taps;
}

// Renders the part of the bitmap drawn at `drawn` that lies in `part` (drawn coordinates)
// into `out`, which has the size of `part`. Pixels come out opaque.
void Render(const TBitmap32& bitmap, QSize drawn, QRect part, bool linear, QImage& out) {
    const int bw = bitmap.Width();
    const std::vector<Tap> xs = MakeTaps(bw, drawn.width(), part.x(), part.width(), linear);
    const std::vector<Tap> ys =
        MakeTaps(bitmap.Height(), drawn.height(), part.y(), part.height(), linear);
    const TColor32* bits = bitmap.Bits();
    constexpr std::uint32_t opaque = 0xFF000000u;

    for (int y = 0; y < part.height(); ++y) {
        const Tap& ty = ys[static_cast<std::size_t>(y)];
        const TColor32* row0 = bits + static_cast<std::size_t>(ty.i0) * bw;
        const TColor32* row1 = bits + static_cast<std::size_t>(ty.i1) * bw;
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        // Enlarged bitmaps show each source row several times: work it out once.
        if (y > 0 && ty.i0 == ys[static_cast<std::size_t>(y) - 1].i0 &&
            ty.i1 == ys[static_cast<std::size_t>(y) - 1].i1 &&
            ty.w1 == ys[static_cast<std::size_t>(y) - 1].w1) {
            std::memcpy(dst, out.scanLine(y - 1),
                        static_cast<std::size_t>(part.width()) * sizeof(std::uint32_t));
            continue;
        }
        if (!linear) {
            for (int x = 0; x < part.width(); ++x) {
                dst[x] = row0[xs[static_cast<std::size_t>(x)].i0] | opaque;
            }
            continue;
        }
        // The next row's source pixels, fetched while this one is worked: on a large bitmap
        // they are far apart and would otherwise come from memory one stall at a time.
        const Tap& tn = ys[static_cast<std::size_t>(std::min(y + 1, part.height() - 1))];
        const TColor32* next0 = bits + static_cast<std::size_t>(tn.i0) * bw;
        const TColor32* next1 = bits + static_cast<std::size_t>(tn.i1) * bw;
        const std::uint32_t wy1 = ty.w1;
        const std::uint32_t wy0 = 256 - wy1;
        for (int x = 0; x < part.width(); ++x) {
            const Tap& tx = xs[static_cast<std::size_t>(x)];
            const std::uint32_t wx1 = tx.w1;
            const std::uint32_t wx0 = 256 - wx1;
            const std::uint32_t w00 = wx0 * wy0;
            const std::uint32_t w01 = wx1 * wy0;
            const std::uint32_t w10 = wx0 * wy1;
            const std::uint32_t w11 = wx1 * wy1;
            __builtin_prefetch(next0 + tx.i0);
            __builtin_prefetch(next1 + tx.i0);
            const TColor32 p00 = row0[tx.i0];
            const TColor32 p01 = row0[tx.i1];
            const TColor32 p10 = row1[tx.i0];
            const TColor32 p11 = row1[tx.i1];
            const auto mix = [&](int shift) {
                const std::uint32_t sum =
                    ((p00 >> shift) & 0xFF) * w00 + ((p01 >> shift) & 0xFF) * w01 +
                    ((p10 >> shift) & 0xFF) * w10 + ((p11 >> shift) & 0xFF) * w11;
                return ((sum + 0x8000) >> 16) << shift;
            };
            dst[x] = opaque | mix(16) | mix(8) | mix(0);
        }
    }
}

} // namespace

TImgView32::TImgView32(QWidget* parent) : QAbstractScrollArea(parent) {
    // Every pixel of the viewport is painted here.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    connect(&FBitmap, &TBitmap32::changed, this, &TImgView32::BitmapChanged);
    connect(&TDisplayProfiles::Instance(), &TDisplayProfiles::changed, viewport(),
            qOverload<>(&QWidget::update));
}

TImgView32::~TImgView32() = default;

void TImgView32::SetScaleMode(TScaleMode mode) {
    if (mode == FScaleMode) {
        return;
    }
    FScaleMode = mode;
    UpdateLayout();
    viewport()->update();
    Q_EMIT changed();
}

void TImgView32::SetScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0 || scale == FScale) {
        return;
    }
    FScale = scale;
    UpdateLayout();
    viewport()->update();
}

void TImgView32::SetCentered(bool centered) {
    if (centered == FCentered) {
        return;
    }
    FCentered = centered;
    viewport()->update();
}

void TImgView32::SetOverSize(int overSize) {
    overSize = std::clamp(overSize, 0, QWIDGETSIZE_MAX);
    if (overSize == FOverSize) {
        return;
    }
    FOverSize = overSize;
    UpdateLayout();
    viewport()->update();
}

void TImgView32::SetShowHandleGrip(bool show) {
    if (show == FShowHandleGrip) {
        return;
    }
    FShowHandleGrip = show;
    if (show && !FGrip) {
        FGrip = new QSizeGrip(this);
        FGrip->hide();
    }
    UpdateLayout();
}

QSize TImgView32::DrawnSize(TScaleMode mode, QSize bitmap, QSize viewport, double scale) {
    const int bw = bitmap.width();
    const int bh = bitmap.height();
    if (bw <= 0 || bh <= 0) {
        return {0, 0};
    }
    const int sw = RoundSide(bw * scale);
    const int sh = RoundSide(bh * scale);
    if (mode == smOptimalScaled) {
        const int vw = std::max(viewport.width(), 0);
        const int vh = std::max(viewport.height(), 0);
        if (vw < sw || vh < sh) {
            const double rw = static_cast<double>(vw) / bw;
            const double rh = static_cast<double>(vh) / bh;
            if (rw >= rh) {
                return {RoundSide(rh * bw), vh};
            }
            return {vw, RoundSide(rw * bh)};
        }
    }
    return {sw, sh};
}

QRect TImgView32::DrawnRect() const {
    if (FBitmap.Empty() || FDrawnSize.isEmpty()) {
        return {};
    }
    const qreal dpr = devicePixelRatioF();
    const QSize vp = ViewportDeviceSize();
    const int over = qRound(FOverSize * dpr);
    const auto place = [&](bool scrolls, int view, int drawn, const QScrollBar* bar) {
        if (scrolls) {
            return over - qRound(bar->value() * dpr);
        }
        return FCentered ? (view - drawn) / 2 : over;
    };
    return {place(FScrollsH, vp.width(), FDrawnSize.width(), horizontalScrollBar()),
            place(FScrollsV, vp.height(), FDrawnSize.height(), verticalScrollBar()),
            FDrawnSize.width(), FDrawnSize.height()};
}

bool TImgView32::event(QEvent* event) {
    // Another screen may have another profile.
    if (event->type() == QEvent::ScreenChangeInternal) {
        viewport()->update();
    }
    return QAbstractScrollArea::event(event);
}

void TImgView32::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QColor background = palette().color(QPalette::Window);
    const QRect drawn = DrawnRect();
    const qreal dpr = devicePixelRatioF();
    const QRectF area(QPointF(event->rect().topLeft()) * dpr, QSizeF(event->rect().size()) * dpr);
    const QRect visible = drawn & area.toAlignedRect() & QRect(QPoint(), ViewportDeviceSize());
    if (visible.isEmpty()) {
        painter.fillRect(event->rect(), background);
        return;
    }
    // Only the margins around the bitmap get the background: the bitmap covers the rest.
    const QRectF covered(QPointF(visible.topLeft()) / dpr, QSizeF(visible.size()) / dpr);
    const QRect inner(QPoint(qCeil(covered.left()), qCeil(covered.top())),
                      QPoint(qFloor(covered.right()) - 1, qFloor(covered.bottom()) - 1));
    for (const QRect& margin : QRegion(event->rect()).subtracted(inner)) {
        painter.fillRect(margin, background);
    }
    // 1:1 takes the pixels as they are, whatever the resampler.
    const bool linear = FBitmap.ResamplerClassName() == QLatin1String("TLinearResampler") &&
                        drawn.size() != QSize(FBitmap.Width(), FBitmap.Height());
    const std::shared_ptr<const TColourTransform> transform =
        FTransforms.Get(FBitmap.Profile(), false, TDisplayProfiles::Instance().ForScreen(screen()));
    if (transform) {
        // All the viewport shows, so that a partial repaint or a scroll back finds it made.
        const QRect part = drawn & QRect(QPoint(), ViewportDeviceSize());
        if (FConverted.isNull() || FConvertedBy != transform || FConvertedDrawn != drawn ||
            FConvertedPart != part) {
            FConverted = QImage(part.size(), QImage::Format_RGB32);
            Render(FBitmap, drawn.size(), part.translated(-drawn.topLeft()), linear, FConverted);
            transform->Apply(FConverted);
            FConverted.setDevicePixelRatio(dpr);
            FConvertedBy = transform;
            FConvertedDrawn = drawn;
            FConvertedPart = part;
        }
        painter.drawImage(QPointF(part.topLeft()) / dpr, FConverted);
        return;
    }
    if (FScratch.size() != visible.size()) {
        FScratch = QImage(visible.size(), QImage::Format_RGB32);
    }
    Render(FBitmap, drawn.size(), visible.translated(-drawn.topLeft()), linear, FScratch);
    FScratch.setDevicePixelRatio(dpr);
    painter.drawImage(QPointF(visible.topLeft()) / dpr, FScratch);
}

void TImgView32::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateLayout();
}

void TImgView32::scrollContentsBy(int, int) {
    viewport()->update();
}

void TImgView32::BitmapChanged() {
    FConverted = QImage();
    UpdateLayout();
    viewport()->update();
    Q_EMIT changed();
}

QSize TImgView32::ViewportDeviceSize() const {
    return ToDevice(viewport()->size(), devicePixelRatioF());
}

void TImgView32::UpdateLayout() {
    // Setting a bar's policy lays the scroll area out again, which resizes the viewport.
    if (FInLayout) {
        return;
    }
    FInLayout = true;
    const qreal dpr = devicePixelRatioF();
    const QSize bitmap(FBitmap.Width(), FBitmap.Height());
    const int over = qRound(FOverSize * dpr);

    // The viewport without bars, and the room each bar takes.
    QSize full = maximumViewportSize();
    const int vbarWidth = verticalScrollBar()->sizeHint().width();
    const int hbarHeight = horizontalScrollBar()->sizeHint().height();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
        full.rwidth() += vbarWidth;
    }
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
        full.rheight() += hbarHeight;
    }
    // One bar can take enough room to need the other: add bars until none is missing.
    bool barH = false;
    bool barV = false;
    for (;;) {
        const QSize vp = ToDevice(full - QSize(barV ? vbarWidth : 0, barH ? hbarHeight : 0), dpr);
        const QSize drawn = DrawnSize(FScaleMode, bitmap, vp, FScale);
        const bool needH = drawn.width() + 2 * over > vp.width();
        const bool needV = drawn.height() + 2 * over > vp.height();
        if ((!needH || barH) && (!needV || barV)) {
            break;
        }
        barH = barH || needH;
        barV = barV || needV;
    }
    setHorizontalScrollBarPolicy(barH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(barV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The grip has its corner only while both bars show; elsewhere it would cover the picture
    // or shorten a lone bar.
    const bool grip = FShowHandleGrip && barH && barV;
    if (grip != (cornerWidget() != nullptr)) {
        setCornerWidget(grip ? FGrip : nullptr);
    }

    // From here on, the viewport the scroll area really gave.
    const QSize vp = ViewportDeviceSize();
    FDrawnSize = DrawnSize(FScaleMode, bitmap, vp, FScale);
    const int excessW = FDrawnSize.width() + 2 * over - vp.width();
    const int excessH = FDrawnSize.height() + 2 * over - vp.height();
    FScrollsH = excessW > 0;
    FScrollsV = excessH > 0;
    const auto range = [dpr](int excess) {
        return excess > 0 ? static_cast<int>(std::ceil(excess / dpr)) : 0;
    };
    horizontalScrollBar()->setRange(0, range(excessW));
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setRange(0, range(excessH));
    verticalScrollBar()->setPageStep(viewport()->height());
    FInLayout = false;
}
