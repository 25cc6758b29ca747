#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome RunProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, program + QStringLiteral(" did not run: ") + process.errorString()};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

} // namespace

// What a desktop needs to list and start the program: the program, a valid entry, and
// the icon the entry names.
TEST(InstallTest, InstallsProgramDesktopEntryAndIcon) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const Outcome install = RunProgram(QStringLiteral(PIXMELD_CMAKE),
                                       {"--install", QStringLiteral(PIXMELD_BINARY_DIR), "--prefix",
                                        prefix.path(), "--component", "pixmeld-demo"});
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    const QString entry = prefix.filePath("share/applications/pixmeld-demo.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    const Outcome validate = RunProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_FALSE(validate.output.contains(QStringLiteral("error"), Qt::CaseInsensitive))
        << validate.output.toStdString();

    QSettings keys(entry, QSettings::IniFormat);
    keys.beginGroup(QStringLiteral("Desktop Entry"));
    const QString exec = keys.value(QStringLiteral("Exec")).toString();
    const QString icon = keys.value(QStringLiteral("Icon")).toString();
    EXPECT_TRUE(QFileInfo(prefix.filePath("bin/" + exec)).isExecutable()) << exec.toStdString();

    QFile svg(prefix.filePath("share/icons/hicolor/scalable/apps/" + icon + ".svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << icon.toStdString();
    EXPECT_TRUE(svg.readAll().contains("<svg"));
}
