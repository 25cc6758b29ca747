// The left pane on screens of several device pixel ratios. The ratio is fixed for the life
// of the process, so CTest runs these tests once for each ratio, with QT_SCALE_FACTOR set.
#include "Pixmeld_Main.h"

#include <FreeImage.h>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Tells every pixel of an image up to 4096 pixels wide and high from every other.
QRgb Unique(int x, int y) {
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8));
}

// A 24-bit image of Unique colours, y counted from the top.
FIBITMAP* UniquePicture(int width, int height) {
    FIBITMAP* image = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb c = Unique(x, y);
            RGBQUAD quad{static_cast<BYTE>(qBlue(c)), static_cast<BYTE>(qGreen(c)),
                         static_cast<BYTE>(qRed(c)), 0};
            FreeImage_SetPixelColor(image, x, height - 1 - y, &quad);
        }
    }
    return image;
}

// The ratio the test run asks for.
qreal RequestedRatio() {
    bool ok = false;
    const qreal ratio = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? ratio : 1.0;
}

// A colour no picture pixel has.
const QRgb kEmptyPane = qRgb(255, 0, 255);

// The bounding box of the pixels of one colour.
QRect Extent(const QImage& image, QRgb colour) {
    QRect extent;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour) {
                extent |= QRect(x, y, 1, 1);
            }
        }
    }
    return extent;
}

class PaneDensityTest : public testing::Test {
protected:
    void SetUp() override {
        QPalette palette = window.PreviewBox->palette();
        palette.setColor(window.PreviewBox->backgroundRole(), QColor(kEmptyPane));
        window.PreviewBox->setPalette(palette);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(window.devicePixelRatioF(), RequestedRatio());
    }

    // Every device pixel the pane covers in a grab of the whole window shows the picture's
    // pixel under its centre: the picture fills the pane, sharp, with no seam and no pixel
    // left unpainted at its edges.
    //
    // The pane's device pixels are those Qt fills when the pane is empty.
    void ExpectPictureOnEveryDevicePixel(FIBITMAP* picture) {
        const int pictureWidth = static_cast<int>(FreeImage_GetWidth(picture));
        const int pictureHeight = static_cast<int>(FreeImage_GetHeight(picture));
        const qreal ratio = window.devicePixelRatioF();
        window.FreeBmp->Clear();
        const QRect pane = Extent(window.grab().toImage(), kEmptyPane);
        ASSERT_TRUE(window.FreeBmp->ReplaceImage(picture));
        ASSERT_NEAR(pane.width(), window.PreviewBox->width() * ratio, 1.0);
        ASSERT_NEAR(pane.height(), window.PreviewBox->height() * ratio, 1.0);
        const QImage shot = window.grab().toImage();

        int wrong = 0;
        for (int y = 0; y < pane.height(); ++y) {
            const auto sy = static_cast<int>(std::floor((y + 0.5) * pictureHeight / pane.height()));
            for (int x = 0; x < pane.width(); ++x) {
                const auto sx =
                    static_cast<int>(std::floor((x + 0.5) * pictureWidth / pane.width()));
                const QRgb got = shot.pixel(pane.left() + x, pane.top() + y);
                if (got != Unique(sx, sy) && ++wrong <= 5) {
                    ADD_FAILURE() << "device pixel " << x << "," << y << " of the " << pane.width()
                                  << "x" << pane.height() << " pane shows " << std::hex << got
                                  << ", not " << Unique(sx, sy) << " of picture pixel " << std::dec
                                  << sx << "," << sy;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "at a device pixel ratio of " << ratio;
    }

    TForm1 window;
};

TEST_F(PaneDensityTest, ThePictureFillsThePaneOneSamplePerDevicePixel) {
    // More pixels than the pane has logical pixels, fewer than it has device pixels at a
    // ratio of 2: drawn at the logical resolution, neighbours would repeat.
    ExpectPictureOnEveryDevicePixel(UniquePicture(500, 557));

    // Another size, where the edges round the other way at fractional ratios.
    window.resize(window.width() + 7, window.height() + 5);
    ExpectPictureOnEveryDevicePixel(UniquePicture(500, 557));
}

TEST_F(PaneDensityTest, ASmallPictureIsEnlargedWithoutSmoothing) {
    ExpectPictureOnEveryDevicePixel(UniquePicture(7, 5));
}

} // namespace
