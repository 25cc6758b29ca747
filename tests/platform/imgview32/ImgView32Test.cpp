/*
 * Checks where TImgView32 places its bitmap, which pixels it paints, when scroll bars appear and
 * which changes it reports. A widget test typically sets mode, scale and resampler, sizes the
 * viewport, fills the bitmap, and then compares DrawnRect() and a grab of the viewport with
 * expected values. GoogleTest builds a new fixture, and so a new view, for each test, so settings
 * do not carry over. The size rule is also tested alone through the static DrawnSize(). The
 * application object in main must exist before a fixture creates its widget.
 */
#include "ImgView32.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace {

void Fill(TBitmap32& bitmap, int w, int h, const std::function<TColor32(int, int)>& pixel) {
    bitmap.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bitmap.ScanLine(y)[x] = pixel(x, y);
        }
    }
    // Writes through the ScanLine() pointer cannot announce themselves, so the call comes after
    // the last pixel. Without it the view would not be told that the contents are new.
    bitmap.Changed();
}

// Distinct colours with assorted alpha, alpha 0 included.
TColor32 Noise(int x, int y) {
    // The unsigned cast makes the multiplication below wrap modulo 2^32 instead of overflowing a
    // signed type. Mixing the row into the top byte varies the alpha further from row to row.
    const auto v = static_cast<TColor32>(x * 7919 + y * 104729 + 12345);
    return (v * 2654435761u) ^ (static_cast<TColor32>(y) << 24);
}

// The view is expected to ignore alpha: a pixel stored as 0x00FFFFFF must appear as solid white.
// Expected colours therefore get full alpha before they are compared with a grab.
QRgb Opaque(TColor32 c) {
    return c | 0xFF000000u;
}

class ImgView32Test : public ::testing::Test {
protected:
    void SetUp() override {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Sizes the view so that its viewport, without scroll bars, is `size`.
    void SetViewport(QSize size) {
        // The frame takes its width on both sides, hence twice. Events are processed before
        // returning, so that the resize has reached the view before a test reads its geometry.
        const int frame = 2 * view.frameWidth();
        view.resize(size + QSize(frame, frame));
        QCoreApplication::processEvents();
    }

    QImage Grab() { return view.viewport()->grab().toImage(); }

    // QColor::rgb() gives full alpha, so the result compares directly with a grabbed pixel.
    QRgb Background() const { return view.palette().color(QPalette::Window).rgb(); }

    // Every viewport pixel inside the drawn rectangle is the bitmap's 1:1, the rest background.
    void ExpectShownOneToOne() {
        const QRect drawn = view.DrawnRect();
        // The loop below turns viewport positions into bitmap positions by subtraction alone,
        // which holds only at equal sizes. With a larger drawn rectangle it would read outside the
        // bitmap. A failed ASSERT leaves this helper, not the calling test.
        ASSERT_EQ(drawn.size(), QSize(view.Bitmap()->Width(), view.Bitmap()->Height()));
        const QImage shot = Grab();
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb expected =
                    drawn.contains(x, y)
                        ? Opaque(view.Bitmap()->ScanLine(y - drawn.y())[x - drawn.x()])
                        : Background();
                ASSERT_EQ(shot.pixel(x, y), expected) << "at " << x << "," << y;
            }
        }
    }

    TImgView32 view;
};

struct SizeCase {
    std::string name;
    TScaleMode mode;
    QSize bitmap;
    QSize viewport;
    double scale;
    QSize drawn;
};

// GoogleTest finds this overload by argument type and prints the case name on a failure, in place
// of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class DrawnSizeTest : public ::testing::TestWithParam<SizeCase> {};

// In smOptimalScaled the bitmap keeps its scaled size if that fits and otherwise shrinks by the
// tighter of the two ratios. For 801 x 600 in 800 x 600 the width decides, and the height becomes
// 600 * 800 / 801 = 599.25, so 599. With smScale the viewport plays no part: 7 x 1 at 0.5 is 3.5 x
// 0.5, which rounds to 4 x 0.
TEST_P(DrawnSizeTest, FollowsTheScaleOrFitRule) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(TImgView32::DrawnSize(c.mode, c.bitmap, c.viewport, c.scale), c.drawn);
}

// Expected sizes worked out by hand; halves round to the even integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawnSizeTest,
    ::testing::Values(
        SizeCase{"FitsAtScale", smOptimalScaled, {100, 50}, {800, 600}, 1.0, {100, 50}},
        SizeCase{"ExactlyFills", smOptimalScaled, {800, 600}, {800, 600}, 1.0, {800, 600}},
        SizeCase{"TooWide", smOptimalScaled, {1600, 600}, {800, 600}, 1.0, {800, 300}},
        SizeCase{"TooTall", smOptimalScaled, {600, 1200}, {800, 600}, 1.0, {300, 600}},
        SizeCase{"SameRatios", smOptimalScaled, {200, 100}, {100, 50}, 1.0, {100, 50}},
        SizeCase{"OnePixelTooWide", smOptimalScaled, {801, 600}, {800, 600}, 1.0, {800, 599}},
        SizeCase{"WidthHalfDown", smOptimalScaled, {5, 2}, {10, 1}, 1.0, {2, 1}},
        SizeCase{"WidthHalfUp", smOptimalScaled, {3, 2}, {10, 1}, 1.0, {2, 1}},
        SizeCase{"HeightHalfDown", smOptimalScaled, {2, 5}, {1, 10}, 1.0, {1, 2}},
        SizeCase{"HeightHalfUp", smOptimalScaled, {2, 7}, {1, 10}, 1.0, {1, 4}},
        SizeCase{"FitsAtScaleTwo", smOptimalScaled, {100, 50}, {800, 600}, 2.0, {200, 100}},
        SizeCase{"ScaleTwoOverflows", smOptimalScaled, {100, 100}, {150, 150}, 2.0, {150, 150}},
        SizeCase{"PlainIgnoresViewport", smScale, {1600, 1200}, {800, 600}, 1.0, {1600, 1200}},
        SizeCase{"PlainHalves", smScale, {5, 3}, {800, 600}, 0.5, {2, 2}},
        SizeCase{"PlainHalvesToNothing", smScale, {7, 1}, {800, 600}, 0.5, {4, 0}},
        SizeCase{"EmptyBitmap", smOptimalScaled, {0, 0}, {800, 600}, 1.0, {0, 0}},
        SizeCase{"NoViewport", smOptimalScaled, {10, 10}, {0, 0}, 1.0, {0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ImgView32Test, SmallBitmapIsShownOneToOneAndCentred) {
    view.Bitmap()->SetResamplerClassName("TLinearResampler");
    view.SetScaleMode(smOptimalScaled);
    SetViewport({40, 30});
    Fill(*view.Bitmap(), 7, 5, Noise);

    // The margins are (40 - 7) / 2 = 16.5 and (30 - 5) / 2 = 12.5; the odd pixel goes to the right
    // and the bottom.
    EXPECT_EQ(view.DrawnRect(), QRect(16, 12, 7, 5));
    ExpectShownOneToOne();
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
}

TEST_F(ImgView32Test, NotCentredSitsTopLeft) {
    view.SetCentered(false);
    SetViewport({40, 30});
    Fill(*view.Bitmap(), 7, 5, Noise);

    EXPECT_EQ(view.DrawnRect(), QRect(0, 0, 7, 5));
    ExpectShownOneToOne();
}

TEST_F(ImgView32Test, LargeBitmapShrinksToFitKeepingItsAspect) {
    // The last colour has alpha 0 and must still show as opaque white.
    const TColor32 quadrant[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0x00FFFFFFu}};
    view.Bitmap()->SetResamplerClassName("TLinearResampler");
    view.SetScaleMode(smOptimalScaled);
    SetViewport({100, 100});
    Fill(*view.Bitmap(), 400, 200, [&](int x, int y) { return quadrant[y / 100][x / 200]; });

    const QRect drawn = view.DrawnRect();
    // The width decides: 100 / 400 = 1/4 makes the height 50, and (100 - 50) / 2 = 25 rows stay
    // free above and below.
    EXPECT_EQ(drawn, QRect(0, 25, 100, 50));
    const QImage shot = Grab();
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            // Well inside each quadrant, away from the blended seams.
            const QPoint p = drawn.topLeft() + QPoint(qx * 50 + 25, qy * 25 + 12);
            EXPECT_EQ(shot.pixel(p), Opaque(quadrant[qy][qx])) << qx << "," << qy;
        }
    }
    // The bitmap covers rows 25 to 74, so rows 10 and 90 lie in the free bands.
    EXPECT_EQ(shot.pixel(50, 10), Background());
    EXPECT_EQ(shot.pixel(50, 90), Background());
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
}

TEST_F(ImgView32Test, ResizingSwitchesBetweenOneToOneAndFit) {
    view.SetScaleMode(smOptimalScaled);
    SetViewport({200, 100});
    Fill(*view.Bitmap(), 120, 80, Noise);
    EXPECT_EQ(view.DrawnRect(), QRect(40, 10, 120, 80));
    ExpectShownOneToOne();

    SetViewport({60, 100});
    // 60 / 120 = 0.5 gives 60 x 40, and (100 - 40) / 2 = 30.
    EXPECT_EQ(view.DrawnRect(), QRect(0, 30, 60, 40));

    // Going back to the first size must give the first rectangle again: the fit follows from the
    // present viewport, with nothing left over from the shrunk state.
    SetViewport({200, 100});
    EXPECT_EQ(view.DrawnRect(), QRect(40, 10, 120, 80));
    ExpectShownOneToOne();
}

// One scroll bar case. The overSize margin counts on both sides, so a 190 pixel bitmap with a
// margin of 10 needs 210 pixels and no longer fits into 200.
struct BarCase {
    std::string name;
    TScaleMode mode;
    QSize bitmap;
    double scale;
    int overSize;
    bool horizontal;
    bool vertical;
};

void PrintTo(const BarCase& c, std::ostream* os) {
    *os << c.name;
}

// ImgView32Test already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ScrollBarTest : public ImgView32Test, public ::testing::WithParamInterface<BarCase> {};

TEST_P(ScrollBarTest, BarsAppearOnlyWhenTheDrawnBitmapExceedsTheViewport) {
    const BarCase& c = GetParam();
    view.SetShowHandleGrip(true);
    view.SetScaleMode(c.mode);
    view.SetScale(c.scale);
    view.SetOverSize(c.overSize);
    SetViewport({200, 200});
    Fill(*view.Bitmap(), c.bitmap.width(), c.bitmap.height(), Noise);

    EXPECT_EQ(view.horizontalScrollBar()->isVisible(), c.horizontal);
    // One bar can force the other. A 300 x 198 bitmap is too wide, and the horizontal bar then
    // takes enough height from the 200 rows that 198 no longer fit.
    EXPECT_EQ(view.verticalScrollBar()->isVisible(), c.vertical);
    // Read after the bars have settled, because a visible bar makes the viewport smaller than 200.
    // The scroll range is what the drawn size plus both margins exceeds this remaining size by,
    // and 0 if it fits.
    const QSize vp = view.viewport()->size();
    const QSize drawn = view.DrawnRect().size();
    const int over = 2 * c.overSize;
    EXPECT_EQ(view.horizontalScrollBar()->maximum(),
              std::max(drawn.width() + over - vp.width(), 0));
    EXPECT_EQ(view.verticalScrollBar()->maximum(),
              std::max(drawn.height() + over - vp.height(), 0));
    auto* grip = view.findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    // The grip sits in the corner between the bars, so it shows only when both are there, even
    // though it was switched on for each case.
    EXPECT_EQ(grip->isVisible(), c.horizontal && c.vertical);
}

// The viewport is 200 x 200 without bars.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollBarTest,
    ::testing::Values(
        BarCase{"Fits", smScale, {100, 100}, 1.0, 0, false, false},
        BarCase{"Wide", smScale, {300, 50}, 1.0, 0, true, false},
        BarCase{"Tall", smScale, {50, 300}, 1.0, 0, false, true},
        BarCase{"Both", smScale, {300, 300}, 1.0, 0, true, true},
        BarCase{"WideBarMakesItTall", smScale, {300, 198}, 1.0, 0, true, true},
        BarCase{"ScaledDownFits", smScale, {300, 300}, 0.5, 0, false, false},
        BarCase{"OverSizeExceeds", smScale, {190, 190}, 1.0, 10, true, true},
        BarCase{"FitNeverScrollsWide", smOptimalScaled, {3000, 10}, 1.0, 0, false, false},
        BarCase{"FitNeverScrolls", smOptimalScaled, {3000, 3000}, 1.0, 0, false, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ImgView32Test, ScrollingMovesTheBitmap) {
    SetViewport({200, 200});
    Fill(*view.Bitmap(), 300, 300, Noise);
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    view.verticalScrollBar()->setValue(40);

    const QSize vp = view.viewport()->size();
    const QRect drawn = view.DrawnRect();
    // Scrolling moves the rectangle to negative coordinates. At the horizontal maximum the right
    // edge of the bitmap meets the right edge of the viewport, which puts the left edge at the
    // viewport width minus 300.
    EXPECT_EQ(drawn, QRect(vp.width() - 300, -40, 300, 300));
    const QImage shot = Grab();
    // Opposite corners suffice to catch a wrong offset on either axis. The second one maps to
    // column 299, the last of the bitmap.
    for (const QPoint p : {QPoint(0, 0), QPoint(vp.width() - 1, vp.height() - 1)}) {
        const QPoint source = p - drawn.topLeft();
        EXPECT_EQ(shot.pixel(p), Opaque(view.Bitmap()->ScanLine(source.y())[source.x()]));
    }
}

// Half-pixel-centred bilinear with clamped edges, worked in doubles.
int Reference(const TBitmap32& bitmap, int channel, QSize drawn, int dx, int dy) {
    // Maps the centre of drawn pixel d back to the bitmap and gives the two neighbours and the
    // weight of the second. For 3 pixels drawn as 6, d = 1 gives 1.5 * 3 / 6 - 0.5 = 0.25, so
    // pixels 0 and 1 with weight 0.25. For d = 0 the position is -0.25 and for d = 5 it is 2.25;
    // both lie beyond an outermost centre, so the weight is 0 and the edge pixel stands alone.
    const auto axis = [](int len, int n, int d, int& i0, int& i1, double& f) {
        const double u = (d + 0.5) * len / n - 0.5;
        i0 = std::clamp(static_cast<int>(std::floor(u)), 0, len - 1);
        i1 = std::min(i0 + 1, len - 1);
        f = u < 0 || i0 == len - 1 ? 0.0 : u - i0;
    };
    int x0, x1, y0, y1;
    double fx, fy;
    axis(bitmap.Width(), drawn.width(), dx, x0, x1, fx);
    axis(bitmap.Height(), drawn.height(), dy, y0, y1, fy);
    const auto c = [&](int x, int y) {
        // Rows follow one another without padding. Channel 0 is blue, 1 green and 2 red.
        return (bitmap.Bits()[y * bitmap.Width() + x] >> (8 * channel)) & 0xFF;
    };
    const double v = (1 - fx) * (1 - fy) * c(x0, y0) + fx * (1 - fy) * c(x1, y0) +
                     (1 - fx) * fy * c(x0, y1) + fx * fy * c(x1, y1);
    return static_cast<int>(std::lround(v));
}

struct SampleCase {
    std::string name;
    QSize bitmap;
    double scale;
};

void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.name;
}

class BilinearTest : public ImgView32Test, public ::testing::WithParamInterface<SampleCase> {};

// Channel values are multiples of 64 and the scales put samples on eighths of a pixel, so
// every expected value is a whole number and no rounding hides a fault.
TEST_P(BilinearTest, MatchesTheReference) {
    const SampleCase& c = GetParam();
    view.Bitmap()->SetResamplerClassName("TLinearResampler");
    view.SetScale(c.scale);
    SetViewport({40, 40});
    Fill(*view.Bitmap(), c.bitmap.width(), c.bitmap.height(), [](int x, int y) {
        // Two weights in eighths multiply to 64ths, and 64ths of a multiple of 64 are whole. The
        // three formulas differ so that swapped channels or axes show up.
        const TColor32 r = 64u * ((x + 2 * y) % 4);
        const TColor32 g = 64u * ((3 * x + y + 1) % 4);
        const TColor32 b = 64u * ((x * y + 2) % 4);
        return (r << 16) | (g << 8) | b;
    });

    const QRect drawn = view.DrawnRect();
    // Even the largest case, 4 x 3 at scale 4, is 16 x 12 and lies wholly inside the 40 x 40
    // viewport, so the pixel reads below stay within the grab.
    ASSERT_EQ(drawn.size(), QSize(std::lround(c.bitmap.width() * c.scale),
                                  std::lround(c.bitmap.height() * c.scale)));
    const QImage shot = Grab();
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb got = shot.pixel(drawn.topLeft() + QPoint(x, y));
            const QRgb expected = qRgb(Reference(*view.Bitmap(), 2, drawn.size(), x, y),
                                       Reference(*view.Bitmap(), 1, drawn.size(), x, y),
                                       Reference(*view.Bitmap(), 0, drawn.size(), x, y));
            ASSERT_EQ(got, expected) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BilinearTest,
                         ::testing::Values(SampleCase{"UpTwice", {3, 3}, 2.0},
                                           SampleCase{"UpFourTimes", {4, 3}, 4.0},
                                           SampleCase{"DownHalf", {8, 6}, 0.5}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ImgView32Test, BilinearTwoByTwoDoubled) {
    view.Bitmap()->SetResamplerClassName("TLinearResampler");
    view.SetScale(2.0);
    SetViewport({20, 20});
    // Red 0, 64 / 128, 192; green the opposite; blue constant.
    Fill(*view.Bitmap(), 2, 2, [](int x, int y) {
        const TColor32 r = 64u * (x + 2 * y);
        return (r << 16) | ((192u - r) << 8) | 32u;
    });
    // The weights of the second pixel along an axis are 0, 0.25, 0.75 and 1. Across, red rises by
    // 64, which gives 0, 16, 48, 64; down, it rises by 128, which adds 0, 32, 96, 128 to the rows.
    const int red[4][4] = {
        {0, 16, 48, 64}, {32, 48, 80, 96}, {96, 112, 144, 160}, {128, 144, 176, 192}};

    const QRect drawn = view.DrawnRect();
    ASSERT_EQ(drawn, QRect(8, 8, 4, 4));
    const QImage shot = Grab();
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(shot.pixel(drawn.topLeft() + QPoint(x, y)),
                      qRgb(red[y][x], 192 - red[y][x], 32))
                << "at " << x << "," << y;
        }
    }
}

// The resampler is left at its default here. At scale 3 each bitmap pixel becomes a 3 x 3 block,
// so dividing the drawn position by 3 finds its source.
TEST_F(ImgView32Test, WithoutLinearResamplerPixelsAreRepeated) {
    view.SetScale(3.0);
    SetViewport({40, 40});
    Fill(*view.Bitmap(), 4, 3, Noise);

    const QRect drawn = view.DrawnRect();
    ASSERT_EQ(drawn.size(), QSize(12, 9));
    const QImage shot = Grab();
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(shot.pixel(drawn.topLeft() + QPoint(x, y)),
                      Opaque(view.Bitmap()->ScanLine(y / 3)[x / 3]));
        }
    }
}

// Counts paint events that reach the viewport.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // False lets the event go on to the viewport, so that counting does not keep the view from
        // painting.
        return false;
    }
};

TEST_F(ImgView32Test, EveryChangeIsReportedAndRepainted) {
    SetViewport({40, 30});
    int changes = 0;
    QObject::connect(&view, &TImgView32::changed, [&] { ++changes; });
    PaintCounter paints;
    view.viewport()->installEventFilter(&paints);
    // Each step must report one change and bring a paint.
    const auto step = [&](const char* what, const std::function<void()>& change) {
        const int changesBefore = changes;
        const int paintsBefore = paints.count;
        change();
        // The signal must come during the call itself, so it is checked at once. Painting happens
        // later from the event loop and several requests may merge, so the next check waits and
        // asks only for more paints than before.
        EXPECT_EQ(changes, changesBefore + 1) << what;
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count > paintsBefore; })) << what;
    };

    step("size", [&] { view.Bitmap()->SetSize(6, 4); });
    step("pixels", [&] {
        for (int y = 0; y < 4; ++y) {
            std::fill_n(view.Bitmap()->ScanLine(y), 6, 0xFF112233u);
        }
        view.Bitmap()->Changed();
    });
    EXPECT_EQ(Grab().pixel(view.DrawnRect().center()), 0xFF112233u);

    step("flip", [&] {
        // This row is written without Changed(), so the single report expected from the step must
        // come from FlipVert() itself. The flip takes row 0 to the bottom, where the check after
        // the step looks for it.
        std::fill_n(view.Bitmap()->ScanLine(0), 6, 0xFF445566u);
        view.Bitmap()->FlipVert();
    });
    EXPECT_EQ(Grab().pixel(view.DrawnRect().bottomLeft()), 0xFF445566u);

    step("mode", [&] { view.SetScaleMode(smOptimalScaled); });
    // Setting the same mode again is no change.
    view.SetScaleMode(smOptimalScaled);
    // Size, pixels, flip and mode make four; the repeated mode must not add a fifth.
    EXPECT_EQ(changes, 4);

    step("clear", [&] { view.Bitmap()->Delete(); });
    EXPECT_TRUE(view.DrawnRect().isEmpty());
    const QImage shot = Grab();
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            ASSERT_EQ(shot.pixel(x, y), Background()) << "at " << x << "," << y;
        }
    }
}

// The bitmap is drawn as its profile means its pixels, 1:1 and shrunk, and as they are
// once the profile goes.
TEST_F(ImgView32Test, BitmapIsDrawnThroughItsProfile) {
    QFile swapped(QStringLiteral(PIXMELD_ICC_DIR "/colord/SwappedRedAndGreen.icc"));
    ASSERT_TRUE(swapped.open(QIODevice::ReadOnly));
    const QByteArray profile = swapped.readAll();
    view.SetScaleMode(smOptimalScaled);
    SetViewport(QSize(60, 40));
    // The first size fits into 60 x 40 and is drawn 1:1, the second shrinks to 60 x 20, so both
    // ways of drawing meet the profile.
    for (const QSize size : {QSize(20, 10), QSize(300, 100)}) {
        Fill(*view.Bitmap(), size.width(), size.height(), [](int, int) { return 0xFF00FF00u; });
        view.Bitmap()->SetProfile(profile);
        view.Bitmap()->Changed();
        const QRect drawn = view.DrawnRect();
        QRgb shown = Grab().pixel(drawn.center());
        // The profile swaps red and green, so stored green must show as red. Limits instead of
        // exact values leave room for the arithmetic of the colour conversion.
        EXPECT_GT(qRed(shown), 200) << size.width();
        EXPECT_LT(qGreen(shown), 60) << size.width();
        // Kept for a repaint, made anew for a change.
        EXPECT_EQ(Grab().pixel(drawn.center()), shown);
        view.Bitmap()->SetProfile({});
        view.Bitmap()->Changed();
        shown = Grab().pixel(drawn.center());
        // With the profile gone no conversion is left, so the stored colour must come back
        // exactly.
        EXPECT_EQ(shown, qRgb(0, 255, 0)) << size.width();
    }
}

TEST_F(ImgView32Test, ScaleRejectsValuesThatAreNotPositive) {
    // NaN needs its own case: it compares false with every number, so a test such as "scale <= 0"
    // would let it pass. The scale must still be the 1.0 that a new view starts with.
    for (const double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        view.SetScale(bad);
        EXPECT_EQ(view.Scale(), 1.0) << bad;
    }
    view.SetOverSize(-5);
    EXPECT_EQ(view.OverSize(), 0);
}

} // namespace

int main(int argc, char** argv) {
    // Headless also when CTest lists the cases at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt picks its platform plugin while this object is built, so the variable above must be set
    // earlier. The tests run while it lives, as widgets need it.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
