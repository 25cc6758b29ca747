/*
 * Sets up the application, then keeps the started form alive through the event loop.
 */
#include "Application.h"
#include "Pixmeld_Main.h"
#include "Startup.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    SetUpApplication();
    const std::unique_ptr<TForm1> Form1 = StartProgram(QCoreApplication::arguments());
    return TApplication::exec();
}
