#include "Application.h"
#include "Pixmeld_Main.h"
#include "Startup.h"

int main(int argc, char* argv[]) {
    // The help and the version are printed where there is no display too: Qt's platform that
    // draws nothing needs none, and the window is never made.
    if (TCommandLine::OnlyPrints(argc, argv))
        qputenv("QT_QPA_PLATFORM", "minimal");
    TApplication application(argc, argv);
    SetUpApplication();
    const std::unique_ptr<TForm1> Form1 = StartProgram(QCoreApplication::arguments());
    return TApplication::exec();
}
