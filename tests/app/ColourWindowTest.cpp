#include "AppTestSupport.h"
#include "Pixmeld_Main.h"

#include <QAction>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The status bar names the profile of the left pane's image, which stays with the picture
// through the bitmap and back.
TEST(ColourWindowTest, StatusBarNamesTheProfileThroughBothPanes) {
    TForm1 window;
    window.show();
    window.OpenFile(QStringLiteral(PIXMELD_COLOUR_FIXTURES "/green-swapped.tif"));
    WaitForOpen(window);
    const auto* info = window.findChild<QLabel*>(QStringLiteral("FreeBitmapInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->text().contains(QStringLiteral(" \u00b7 Swapped Red and Green \u00b7 ")))
        << info->text().toStdString();
    window.findChild<QAction*>(QStringLiteral("miToBitmap32"))->trigger();
    window.findChild<QAction*>(QStringLiteral("miToFreeBitmap"))->trigger();
    EXPECT_TRUE(info->text().endsWith(QStringLiteral(" \u00b7 Swapped Red and Green")))
        << info->text().toStdString();
    window.OpenFile(QStringLiteral(PIXMELD_COLOUR_FIXTURES "/green.png"));
    WaitForOpen(window);
    EXPECT_FALSE(info->text().contains(QStringLiteral("Swapped"))) << info->text().toStdString();
}

// A CMYK file says so; the image copied back from the bitmap is of no file, and no longer does.
TEST(ColourWindowTest, StatusBarSaysTheFileWasCmyk) {
    TForm1 window;
    window.show();
    window.OpenFile(QStringLiteral(PIXMELD_COLOUR_FIXTURES "/rose-cmyk.jpg"));
    WaitForOpen(window);
    const auto* info = window.findChild<QLabel*>(QStringLiteral("FreeBitmapInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->text().startsWith(
        QStringLiteral("JPEG \u00b7 RGB, 8 bits a channel \u00b7 converted from CMYK \u00b7 ")))
        << info->text().toStdString();
    window.findChild<QAction*>(QStringLiteral("miToBitmap32"))->trigger();
    window.findChild<QAction*>(QStringLiteral("miToFreeBitmap"))->trigger();
    EXPECT_FALSE(info->text().contains(QStringLiteral("CMYK"))) << info->text().toStdString();
    window.OpenFile(QStringLiteral(PIXMELD_COLOUR_FIXTURES "/green-swapped.tif"));
    WaitForOpen(window);
    EXPECT_FALSE(info->text().contains(QStringLiteral("CMYK"))) << info->text().toStdString();
}

// A CMYK file with a transparent hole is shown with its hole: RGBA, where FreeImage's own
// load of it is opaque.
TEST(ColourWindowTest, StatusBarSaysACmykFileWithAlphaIsRgba) {
    TForm1 window;
    window.show();
    window.OpenFile(QStringLiteral(PIXMELD_COLOUR_FIXTURES "/rose-cmyk-alpha.psd"));
    WaitForOpen(window);
    const auto* info = window.findChild<QLabel*>(QStringLiteral("FreeBitmapInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->text().startsWith(
        QStringLiteral("PSD \u00b7 RGBA, 8 bits a channel \u00b7 converted from CMYK")))
        << info->text().toStdString();
}

} // namespace
