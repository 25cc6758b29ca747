/*
 * Checks the view on a screen with two device pixels per logical pixel. main forces that ratio
 * before the application object exists, the fixture confirms it, and each test fills the bitmap
 * and compares DrawnRect(), which counts in device pixels, with hand-worked numbers. One test also
 * grabs the viewport and compares it pixel by pixel.
 */
#include "ImgView32.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void Fill(TBitmap32& bitmap, int w, int h) {
    bitmap.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bitmap.ScanLine(y)[x] = (static_cast<TColor32>(x * 40503 + y * 7919) * 2654435761u);
        }
    }
    bitmap.Changed();
}

class ImgView32HiDpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.Bitmap()->SetResamplerClassName("TLinearResampler");
        view.SetScaleMode(smOptimalScaled);
        // 40 x 30 logical pixels, 80 x 60 device pixels.
        const int frame = 2 * view.frameWidth();
        view.resize(40 + frame, 30 + frame);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_EQ(view.devicePixelRatioF(), 2.0);
    }

    TImgView32 view;
};

TEST_F(ImgView32HiDpiTest, OneBitmapPixelIsOneDevicePixel) {
    // Wider than the viewport in logical pixels, narrower in device pixels.
    Fill(*view.Bitmap(), 61, 21);

    const QRect drawn = view.DrawnRect();
    // The viewport is 80 x 60 device pixels, so the margins are (80 - 61) / 2 = 9.5 and (60 - 21)
    // / 2 = 19.5, both cut to whole pixels.
    EXPECT_EQ(drawn, QRect(9, 19, 61, 21));
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    const QImage shot = view.viewport()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(80, 60));
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 61; ++x) {
            ASSERT_EQ(shot.pixel(drawn.topLeft() + QPoint(x, y)),
                      view.Bitmap()->ScanLine(y)[x] | 0xFF000000u)
                << "at " << x << "," << y;
        }
    }
}

TEST_F(ImgView32HiDpiTest, FitsTheViewportInDevicePixels) {
    Fill(*view.Bitmap(), 200, 100);
    // The width decides: 80 / 200 = 0.4 gives 80 x 40, which leaves (60 - 40) / 2 = 10 rows above.
    EXPECT_EQ(view.DrawnRect(), QRect(0, 10, 80, 40));
}

} // namespace

int main(int argc, char** argv) {
    // Headless also when CTest lists the cases at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt reads this while the application object is built, so it has to be set before that line.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
