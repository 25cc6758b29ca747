#include "Pixmeld_Main.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("pixmeld-demo"));
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
