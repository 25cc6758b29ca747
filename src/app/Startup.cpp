#include "Startup.h"

#include "Pixmeld_Main.h"
#include "ShownText.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

// Has to run before the command line is processed, since --version prints the name and version set
// here.
void SetUpApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("pixmeld-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIXMELD_VERSION));
    // Lets the desktop match the windows to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("pixmeld-demo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pixmeld-demo.svg")));
}

TCommandLine::TCommandLine() {
    FParser.setApplicationDescription(
        QStringLiteral("Opens an image, copies it between FreeImage and a 32-bit bitmap, "
                       "and saves it in any format FreeImage writes."));
    FParser.addHelpOption();
    FParser.addVersionOption();
    FParser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("The image to open; one is shown at a time, so only the first is."),
        QStringLiteral("[file...]"));
}

bool TCommandLine::OnlyPrints(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    TCommandLine commandLine;
    // As Qt reads its own: "-reverse" is one option, not seven, one of them -v.
    commandLine.FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Qt's options are unknown here, and their values taken for files: only what is set counts.
    static_cast<void>(commandLine.FParser.parse(arguments));
    return commandLine.FParser.isSet(QStringLiteral("help")) ||
           commandLine.FParser.isSet(QStringLiteral("help-all")) ||
           commandLine.FParser.isSet(QStringLiteral("version"));
}

void TCommandLine::Process(const QStringList& arguments) {
    FParser.process(arguments);
    const QStringList files = FParser.positionalArguments();
    FFileName = files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();
    // One window shows one image: the first is opened, and the others are named as left out.
    if (files.size() > 1) {
        FNote = QStringLiteral("One image is shown at a time: %1 opened, %2 more not")
                    .arg(ShownFileName(files.first()))
                    .arg(files.size() - 1);
    }
}

std::unique_ptr<TForm1> StartProgram(const QStringList& arguments) {
    TCommandLine commandLine;
    commandLine.Process(arguments);
    auto window = std::make_unique<TForm1>();
    window->show();
    if (!commandLine.FileName().isEmpty()) {
        window->OpenFile(commandLine.FileName(), commandLine.Note());
    }
    // The open may still be running here, so the caller has to keep the window alive.
    return window;
}
