// The pages of a file in the real window: the Page menu and its keys open each page as a
// file is opened, the status bar says which is shown, and another file starts at its first.
#include "AppTestSupport.h"
#include "FreeBitmapLoader.h"
#include "ImgView32.h"
#include "Pixmeld_Main.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const QString TenPages = QStringLiteral(PIXMELD_PAGES_FIXTURES "/ten-pages.tif");
const QString Mixed = QStringLiteral(PIXMELD_PAGES_FIXTURES "/mixed.tif");

class PageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QAction* Action(const char* name) const { return window.findChild<QAction*>(name); }
    QString Words() const { return window.findChild<QLabel*>("FreeBitmapInfo")->text(); }
    QString Message() const { return window.statusBar()->currentMessage(); }

    // The Page menu's states: next, previous, first, last.
    std::vector<bool> PageStates() const {
        return {Action("miNextPage")->isEnabled(), Action("miPreviousPage")->isEnabled(),
                Action("miFirstPage")->isEnabled(), Action("miLastPage")->isEnabled()};
    }

    // The pixel at x, y from the top left of the image shown.
    RGBQUAD Pixel(unsigned x, unsigned y) const {
        FIBITMAP* image = window.FreeBmp->Image();
        RGBQUAD pixel{};
        EXPECT_TRUE(FreeImage_GetPixelColor(image, x, FreeImage_GetHeight(image) - 1 - y, &pixel));
        return pixel;
    }

    QTemporaryDir dir;
    TForm1 window;
};

// Page i of ten-pages.tif is of one colour but for a white top left pixel (see its README).
RGBQUAD TenPagesColour(int page) {
    return {static_cast<BYTE>((page * 70) % 256), static_cast<BYTE>(250 - page * 20),
            static_cast<BYTE>(page * 25), 0};
}

TEST_F(PageTest, TheMenuAndItsKeysPageThroughTheFile) {
    window.OpenFile(TenPages);
    WaitForOpen(window);
    ASSERT_TRUE(window.FreeBmp->IsValid());
    EXPECT_TRUE(Words().endsWith(QStringLiteral(" · ten-pages.tif · page 1 of 10")))
        << Words().toStdString();
    EXPECT_EQ(PageStates(), (std::vector<bool>{true, false, false, true}));

    struct TStep {
        const char* by;
        std::function<void(TForm1&)> press;
        int page; // 1 for the first
    };
    const auto key = [](Qt::Key k) {
        return [k](TForm1& shown) {
            QTest::keyClick(&shown, k);
        };
    };
    const auto action = [](const char* name) {
        return [name](TForm1& shown) {
            shown.findChild<QAction*>(name)->trigger();
        };
    };
    const TStep steps[] = {
        {"Page Down", key(Qt::Key_PageDown), 2},
        {"Next Page", action("miNextPage"), 3},
        {"End", key(Qt::Key_End), 10},
        {"Page Up", key(Qt::Key_PageUp), 9},
        {"Home", key(Qt::Key_Home), 1},
        {"Last Page", action("miLastPage"), 10},
        {"Previous Page", action("miPreviousPage"), 9},
        {"First Page", action("miFirstPage"), 1},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.by);
        FIBITMAP* before = window.FreeBmp->Image();
        step.press(window);
        WaitForOpen(window);
        // The holder holds the page shown, and only it.
        EXPECT_NE(window.FreeBmp->Image(), before);
        EXPECT_EQ(FreeImage_GetWidth(window.FreeBmp->Image()), 8u);
        const RGBQUAD corner = Pixel(0, 0);
        EXPECT_EQ((std::vector<int>{corner.rgbRed, corner.rgbGreen, corner.rgbBlue}),
                  (std::vector<int>{255, 255, 255}));
        const RGBQUAD wanted = TenPagesColour(step.page - 1);
        const RGBQUAD shown = Pixel(1, 1);
        EXPECT_EQ((std::vector<int>{shown.rgbRed, shown.rgbGreen, shown.rgbBlue}),
                  (std::vector<int>{wanted.rgbRed, wanted.rgbGreen, wanted.rgbBlue}));
        EXPECT_TRUE(Words().endsWith(QStringLiteral(" · page %1 of 10").arg(step.page)))
            << Words().toStdString();
        const bool first = step.page == 1, last = step.page == 10;
        EXPECT_EQ(PageStates(), (std::vector<bool>{!last, !first, !first, !last}));
        EXPECT_EQ(Message(), QString());
    }

    // At the last page there is no next: the key does nothing.
    Action("miLastPage")->trigger();
    WaitForOpen(window);
    FIBITMAP* last = window.FreeBmp->Image();
    QTest::keyClick(&window, Qt::Key_PageDown);
    WaitForOpen(window);
    EXPECT_EQ(window.FreeBmp->Image(), last);
    EXPECT_TRUE(Words().endsWith(QStringLiteral(" · page 10 of 10"))) << Words().toStdString();

    // Another file starts at its first page; while it opens, there is no page to turn.
    window.OpenFile(Mixed);
    EXPECT_EQ(PageStates(), (std::vector<bool>{false, false, false, false}));
    WaitForOpen(window);
    EXPECT_EQ(FreeImage_GetWidth(window.FreeBmp->Image()), 20u);
    EXPECT_TRUE(Words().endsWith(QStringLiteral(" · mixed.tif · page 1 of 4")))
        << Words().toStdString();
    EXPECT_EQ(PageStates(), (std::vector<bool>{true, false, false, true}));

    // An image of no file has no pages to turn.
    window.FreeBmp->Clear();
    EXPECT_EQ(PageStates(), (std::vector<bool>{false, false, false, false}));
}

// Pages of other sizes and kinds are shown as they are, and To Bitmap32 copies the one shown.
TEST_F(PageTest, EachPageIsShownAndCopiedAsItIs) {
    window.OpenFile(Mixed);
    WaitForOpen(window);
    struct TPage {
        int page;
        unsigned width, height;
        const char* kind;
    };
    for (const TPage& p : {TPage{2, 12, 9, "TIFF · greyscale, 8 bits"},
                           TPage{3, 6, 8, "TIFF · RGB, 8 bits a channel"},
                           TPage{4, 5, 7, "TIFF · RGB, 16 bits a channel"}}) {
        SCOPED_TRACE(p.page);
        Action("miNextPage")->trigger();
        WaitForOpen(window);
        FIBITMAP* image = window.FreeBmp->Image();
        EXPECT_EQ(FreeImage_GetWidth(image), p.width);
        EXPECT_EQ(FreeImage_GetHeight(image), p.height);
        EXPECT_TRUE(Words().startsWith(QString::fromUtf8(p.kind))) << Words().toStdString();
        // The page's own orientation turns it.
        EXPECT_EQ(Words().contains(QStringLiteral("turned upright")), p.page == 3);
        Action("miToBitmap32")->trigger();
        const TBitmap32* copied = window.findChild<TImgView32*>("ImgView32")->Bitmap();
        EXPECT_EQ(copied->Width(), static_cast<int>(p.width));
        EXPECT_EQ(copied->Height(), static_cast<int>(p.height));
    }
}

// A change of page asked for while one is under way cancels it and starts from the page it
// was opening, so that presses in quick succession add up. The actions are triggered back to
// back, with no event handled between: the first open cannot have ended for the window.
TEST_F(PageTest, AChangeOfPageUnderWayIsCancelledByTheNext) {
    struct TCase {
        const char* by;
        std::vector<const char*> actions;
        int page; // 1 for the first
    };
    for (const TCase& c :
         {TCase{"next twice", {"miNextPage", "miNextPage"}, 3},
          TCase{"last, then previous", {"miLastPage", "miPreviousPage"}, 9},
          TCase{"next, then first", {"miNextPage", "miFirstPage"}, 1},
          TCase{"next three times", {"miNextPage", "miNextPage", "miNextPage"}, 4}}) {
        SCOPED_TRACE(c.by);
        window.OpenFile(TenPages);
        WaitForOpen(window);
        int changes = 0;
        const TNotifyEvent changed = window.FreeBmp->OnChange;
        window.FreeBmp->OnChange = [&, changed](TFreeObject* sender) {
            ++changes;
            changed(sender);
        };
        for (const char* name : c.actions)
            Action(name)->trigger();
        // The menu turns from the page being opened, as it will from the page shown.
        const bool first = c.page == 1, last = c.page == 10;
        EXPECT_EQ(PageStates(), (std::vector<bool>{!last, !first, !first, !last}));
        while (window.Loader()->Busy())
            WaitForOpen(window);
        window.FreeBmp->OnChange = changed;
        // Only the last open reached the holder.
        EXPECT_EQ(changes, 1);
        const RGBQUAD wanted = TenPagesColour(c.page - 1);
        const RGBQUAD shown = Pixel(1, 1);
        EXPECT_EQ((std::vector<int>{shown.rgbRed, shown.rgbGreen, shown.rgbBlue}),
                  (std::vector<int>{wanted.rgbRed, wanted.rgbGreen, wanted.rgbBlue}));
        EXPECT_TRUE(Words().endsWith(QStringLiteral(" · page %1 of 10").arg(c.page)))
            << Words().toStdString();
    }
}

// A page the file no longer holds, as it changed since it was opened, fails as any open
// fails: the status bar says why, and the page shown stays.
TEST_F(PageTest, APageTheFileNoLongerHoldsLeavesThePageShown) {
    const QString path = dir.filePath(QStringLiteral("changing.tif"));
    ASSERT_TRUE(QFile::copy(TenPages, path));
    window.OpenFile(path);
    WaitForOpen(window);
    Action("miLastPage")->trigger();
    WaitForOpen(window);
    FIBITMAP* shown = window.FreeBmp->Image();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(Mixed, path));

    Action("miPreviousPage")->trigger();
    WaitForOpen(window);
    EXPECT_EQ(Message(), QStringLiteral("changing.tif: the file has no such page"));
    EXPECT_EQ(window.FreeBmp->Image(), shown);
    EXPECT_TRUE(Words().endsWith(QStringLiteral(" · page 10 of 10"))) << Words().toStdString();
}

} // namespace
