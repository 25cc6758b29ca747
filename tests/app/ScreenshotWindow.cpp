// Not a test: shows the real window on the display it is given, drops a picture on it as a
// person would, copies it to the right pane, and saves what the screen then shows. Given a
// second file, it then opens a large picture, holds the decoder still part way, and saves
// the window showing the open's progress. scripts/screenshot runs it under a virtual X
// server.

#include "FreeBitmapLoader.h"
#include "Pixmeld_Main.h"
#include "WriteImage.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

void Wait(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A small landscape: sky, sun, two ranges of hills and a lake.
QColor Landscape(int x, int y) {
    const double t = static_cast<double>(y) / 320;
    double r = 70 + 150 * t, g = 140 + 90 * t, b = 230;
    if (std::hypot(x - 360.0, y - 80.0) < 34) {
        r = 255, g = 214, b = 80;
    }
    const double far = 190 + 22 * std::sin(x / 41.0) + 12 * std::sin(x / 13.0 + 1);
    const double near = 230 + 28 * std::sin(x / 67.0 + 2) + 8 * std::sin(x / 9.0);
    if (y > far) {
        r = 90, g = 120, b = 150;
    }
    if (y > near) {
        r = 50 + 0.2 * (y - near), g = 130, b = 60;
    }
    if (y > 286) {
        r = 40, g = 110 + 40 * std::sin(x / 5.0 + y) * 0.3, b = 190;
    }
    return QColor(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
}

bool SaveWindow(const TForm1& window, const char* path) {
    const QRect frame = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return !shot.isNull() && shot.save(QString::fromLocal8Bit(path));
}

// Noise over gradients, which decodes slowly enough to watch.
QColor Busy(int x, int y) {
    const unsigned hash =
        (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
    return QColor(x * 200 / 6000 + (hash & 31), y * 200 / 6000 + (hash >> 5 & 31), 120);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [LOADING.png]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("landscape.png"));
    if (!dir.isValid() || !WriteImage(picture, 480, 320, Landscape, FIF_PNG)) {
        std::fprintf(stderr, "cannot write the sample picture\n");
        return 1;
    }

    TForm1 window;
    window.show();
    Wait(500);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(picture)});
    const QPoint at = window.PreviewBox->mapTo(&window, window.PreviewBox->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &drop);
    while (window.Loader()->Busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!window.FreeBmp->IsValid()) {
        std::fprintf(stderr, "the dropped picture did not open\n");
        return 1;
    }
    if (auto* copy = window.findChild<QAction*>(QStringLiteral("miToBitmap32"));
        copy != nullptr && copy->isEnabled()) {
        copy->trigger();
    }
    Wait(500);
    if (!SaveWindow(window, argv[1])) {
        std::fprintf(stderr, "cannot save the screenshot\n");
        return 1;
    }
    if (argc == 2) {
        return 0;
    }

    const QString large = dir.filePath(QStringLiteral("large photo.png"));
    if (!WriteImage(large, 6000, 6000, Busy, FIF_PNG)) {
        std::fprintf(stderr, "cannot write the large picture\n");
        return 1;
    }
    // Held still at two fifths, so that the picture does not depend on the machine's speed.
    int held = 0;
    QObject::connect(window.Loader(), &TFreeBitmapLoader::progressed, [&](double progress) {
        const int pid = window.Loader()->DecoderPid();
        if (held == 0 && progress >= 0.4 && pid > 0 && ::kill(pid, SIGSTOP) == 0) {
            held = pid;
        }
    });
    window.OpenFile(large);
    while (
        window.Loader()->Busy() &&
        (held == 0 || !window.findChild<QWidget*>(QStringLiteral("OpenProgress"))->isVisible())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    Wait(300);
    const bool saved = held > 0 && SaveWindow(window, argv[2]);
    if (held > 0) {
        ::kill(held, SIGCONT);
    }
    window.Loader()->Cancel();
    if (!saved) {
        std::fprintf(stderr, "cannot save the loading screenshot\n");
        return 1;
    }
    return 0;
}
