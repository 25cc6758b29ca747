#include "Application.h"
#include "Pixmeld_Main.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("pixmeld-demo"));
    TForm1 Form1;
    Form1.show();
    return TApplication::exec();
}
