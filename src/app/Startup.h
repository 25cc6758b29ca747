#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <memory>

class TForm1;

// Who the program is to Qt and the desktop: its name and version, which --version prints,
// the desktop entry it belongs to, and the icon its windows show wherever it runs from.
void SetUpApplication();

// The program's command line: "pixmeld-demo [FILE...]", with --help and --version. Only the
// first file is opened.
class TCommandLine {
public:
    TCommandLine();

    // Whether the arguments, argv as main is given it, ask for the help or the version: what
    // is only printed, and needs no display. Read before the application, which takes Qt's
    // own options out.
    static bool OnlyPrints(int argc, const char* const* argv);
    // As QCommandLineParser::process: --help, --version and a wrong command line print what
    // they print and end the program.
    void Process(const QStringList& arguments);
    // The file to open, absolute; empty for none.
    QString FileName() const { return FFileName; }
    // What to tell of files named beyond the first, which are not opened; empty for none.
    QString Note() const { return FNote; }

private:
    QCommandLineParser FParser;
    QString FFileName;
    QString FNote;
};

// What main does before the event loop: shows the window, and opens the file the command
// line names.
std::unique_ptr<TForm1> StartProgram(const QStringList& arguments);
