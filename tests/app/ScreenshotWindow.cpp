// Not a test: shows the real window on the display it is given, drops a picture on it as a
// person would, copies it to the right pane, and saves what the screen then shows.
// scripts/screenshot runs it under a virtual X server.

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

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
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
    if (!window.FreeBmp->IsValid()) {
        std::fprintf(stderr, "the dropped picture did not open\n");
        return 1;
    }
    if (auto* copy = window.findChild<QAction*>(QStringLiteral("miToBitmap32"));
        copy != nullptr && copy->isEnabled()) {
        copy->trigger();
    }
    Wait(500);

    const QRect frame = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot save the screenshot\n");
        return 1;
    }
    return 0;
}
