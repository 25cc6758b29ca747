// Runs the built program and the tools that check what it installs, as a user's shell would.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Outcome {
    int exitCode = -1;
    QString output; // and its errors
};

inline Outcome
RunProgram(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, program + QStringLiteral(" did not run: ") + process.errorString()};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

// Installs the program's component of the build into prefix, as its users do.
inline Outcome InstallProgram(const QString& prefix) {
    return RunProgram(QStringLiteral(PIXMELD_CMAKE),
                      {"--install", QStringLiteral(PIXMELD_BINARY_DIR), "--prefix", prefix,
                       "--component", "pixmeld-demo"});
}
