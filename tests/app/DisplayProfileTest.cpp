/*
 * Checks on a real X server that both panes draw through the screen's profile and follow it when
 * it is set and removed. main starts a private Xvfb and points DISPLAY at it before Qt starts, so
 * the window and the test's own xcb connection share one root window. The test changes the
 * property over that connection, waits for TDisplayProfiles to signal it, then grabs both panes
 * and compares their centre pixels.
 */
#include "DisplayProfile.h"
#include "FreeBitmapLoader.h"
#include "ImgView32.h"
#include "Pixmeld_Main.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace {

// A virtual X server of the test's own, on a display number it picks itself.
class VirtualScreen {
public:
    VirtualScreen() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        // The child keeps the pipe's write end across exec and names it to the server, which
        // reports its display number there.
        FPid = ::fork();
        if (FPid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it takes connections.
        char number[16] = {};
        std::size_t got = 0;
        // Read byte by byte up to the newline: "99\n" leaves got at 2 and gives ":99". If exec
        // fails, the child's exit closes the last write end, read returns 0 and the display stays
        // empty, which main takes as failure.
        while (got < sizeof(number) - 1) {
            const ssize_t n = ::read(fds[0], number + got, 1);
            if (n <= 0 || number[got] == '\n') {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
        if (got > 0) {
            FDisplay = ":" + std::string(number, got);
        }
    }
    ~VirtualScreen() {
        // A failed pipe or fork leaves -1 here, which kill would take as every process it may
        // signal.
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    const std::string& Display() const { return FDisplay; }

private:
    pid_t FPid = -1;
    std::string FDisplay;
};

// Sets and removes the root window's _ICC_PROFILE, as a colour manager does.
class ColourManager {
public:
    // A null name means the DISPLAY variable, so main must have set it before this is built.
    ColourManager() : FConnection(xcb_connect(nullptr, nullptr)) {
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const char name[] = "_ICC_PROFILE";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, sizeof(name) - 1, name), nullptr);
        FAtom = reply->atom;
        std::free(reply);
    }
    ~ColourManager() { xcb_disconnect(FConnection); }

    void Set(const QByteArray& profile) {
        // Format 8 makes the length a count of bytes. xcb only queues requests, so without the
        // flush the server might not see the change while the test waits.
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FRoot, FAtom, XCB_ATOM_CARDINAL, 8,
                            static_cast<std::uint32_t>(profile.size()), profile.constData());
        xcb_flush(FConnection);
    }
    void Remove() {
        xcb_delete_property(FConnection, FRoot, FAtom);
        xcb_flush(FConnection);
    }

private:
    xcb_connection_t* FConnection;
    xcb_window_t FRoot = 0;
    xcb_atom_t FAtom = 0;
};

QRgb Centre(const QImage& image) {
    return image.pixel(image.width() / 2, image.height() / 2);
}

class DisplayProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        QFile file(QStringLiteral(PIXMELD_SWAPPED_PROFILE));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        swapped = file.readAll();
    }

    // Both panes: the left and the right.
    std::pair<QRgb, QRgb> Shown() {
        auto* view = window.findChild<TImgView32*>(QStringLiteral("ImgView32"));
        // grab takes logical pixels and DrawnRect gives device pixels; they agree only at a device
        // pixel ratio of 1.
        return {Centre(window.PreviewBox->grab().toImage()),
                Centre(view->viewport()->grab(view->DrawnRect()).toImage())};
    }

    // Waits for the program to hear of the property's change.
    void WaitForChange() {
        // Call this straight after Set or Remove, before any event loop runs: a change signalled
        // before the spy exists is not counted.
        QSignalSpy changed(&TDisplayProfiles::Instance(), &TDisplayProfiles::changed);
        // The server's event arrives in milliseconds; only a lost one waits this long.
        EXPECT_TRUE(changed.wait(60'000)) << "the change was never heard of";
    }

    TForm1 window;
    QByteArray swapped;
};

void ExpectRed(QRgb pixel, const char* pane) {
    // Limits rather than an exact value, since the pixel has been through a profile conversion.
    // ExpectGreen is exact, as without a screen profile the file's green should arrive unaltered.
    EXPECT_GT(qRed(pixel), 200) << pane;
    EXPECT_LT(qGreen(pixel), 60) << pane;
}

void ExpectGreen(QRgb pixel, const char* pane) {
    EXPECT_EQ(pixel, qRgb(0, 255, 0)) << pane;
}

TEST_F(DisplayProfileTest, UntaggedGreenIsSentAsTheScreensProfileWantsIt) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    window.OpenFile(QStringLiteral(PIXMELD_COLOUR_FIXTURES "/green.png"));
    // A load that has already ended would not signal again, so the wait is only for a busy loader.
    if (window.Loader()->Busy()) {
        QSignalSpy finished(window.Loader(), &TFreeBitmapLoader::finished);
        ASSERT_TRUE(finished.wait(120'000));
    }
    window.findChild<QAction*>(QStringLiteral("miToBitmap32"))->trigger();
    auto [left, right] = Shown();
    ExpectGreen(left, "left");
    ExpectGreen(right, "right");

    ColourManager manager;
    manager.Set(swapped);
    WaitForChange();
    std::tie(left, right) = Shown();
    ExpectRed(left, "left");
    ExpectRed(right, "right");

    manager.Remove();
    WaitForChange();
    std::tie(left, right) = Shown();
    ExpectGreen(left, "left");
    ExpectGreen(right, "right");
}

} // namespace

int main(int argc, char* argv[]) {
    const VirtualScreen screen;
    if (screen.Display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", screen.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The inner block destroys the application while the server still runs; screen, declared
    // first, stops it last.
    int result = 1;
    {
        QApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
