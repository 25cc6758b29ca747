#include "ProgramRun.h"

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

// The keys of a desktop entry's main group, as written.
std::map<QString, QString> DesktopEntryKeys(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    std::map<QString, QString> keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
        } else if (inGroup && line.contains(u'=')) {
            keys[line.section(u'=', 0, 0)] = line.section(u'=', 1);
        }
    }
    return keys;
}

QString Value(const std::map<QString, QString>& keys, const char* key) {
    const auto found = keys.find(QString::fromLatin1(key));
    EXPECT_NE(found, keys.end()) << key;
    return found != keys.end() ? found->second : QString();
}

} // namespace

// What a desktop needs to list and start the program: the program, a valid entry, and
// the icon the entry names.
TEST(InstallTest, InstallsProgramDesktopEntryAndIcon) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const Outcome install = InstallProgram(prefix.path());
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    const QString entry = prefix.filePath("share/applications/pixmeld-demo.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    const Outcome validate = RunProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_FALSE(validate.output.contains(QStringLiteral("error"), Qt::CaseInsensitive))
        << validate.output.toStdString();

    const std::map<QString, QString> keys = DesktopEntryKeys(entry);
    // The desktop hands over the file to open.
    const QStringList exec = Value(keys, "Exec").split(u' ');
    ASSERT_EQ(exec.size(), 2);
    EXPECT_TRUE(QFileInfo(prefix.filePath("bin/" + exec[0])).isExecutable())
        << exec[0].toStdString();
    EXPECT_EQ(exec[1], QStringLiteral("%f"));

    const QString icon = Value(keys, "Icon");
    QFile svg(prefix.filePath("share/icons/hicolor/scalable/apps/" + icon + ".svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << icon.toStdString();
    EXPECT_TRUE(svg.readAll().contains("<svg"));
}

// The entry claims every image type the program reads, by the names desktops know files by:
// for each extension of each format FreeImage reads, the type the shared MIME database gives
// it is listed, or a type it is a kind of (every camera raw type is a kind of image/x-dcraw).
TEST(InstallTest, DesktopEntryClaimsTheTypesFreeImageReads) {
    const std::map<QString, QString> keys =
        DesktopEntryKeys(QStringLiteral(PIXMELD_BINARY_DIR "/src/app/pixmeld-demo.desktop"));
    const QStringList listed = Value(keys, "MimeType").split(u';', Qt::SkipEmptyParts);
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(Value(keys, "MimeType").back(), u';');
    const QMimeDatabase database;
    std::vector<QMimeType> claimed;
    for (const QString& name : listed) {
        EXPECT_EQ(listed.count(name), 1) << name.toStdString();
        claimed.push_back(database.mimeTypeForName(name));
    }

    int checked = 0;
    for (int id = 0; id < FreeImage_GetFIFCount(); ++id) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(id);
        if (!FreeImage_FIFSupportsReading(format)) {
            continue;
        }
        for (const QString& extension :
             QString::fromLatin1(FreeImage_GetFIFExtensionList(format)).split(u',')) {
            const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + extension,
                                                            QMimeDatabase::MatchExtension);
            // Extensions the database does not know, or gives to other kinds of file.
            if (!type.name().startsWith(QLatin1String("image/")) &&
                !type.name().startsWith(QLatin1String("video/"))) {
                continue;
            }
            ++checked;
            const bool covered = std::any_of(claimed.begin(), claimed.end(), [&](const auto& c) {
                return c.isValid() && type.inherits(c.name());
            });
            EXPECT_TRUE(covered) << FreeImage_GetFormatFromFIF(format) << " ."
                                 << extension.toStdString() << " is " << type.name().toStdString();
        }
    }
    // The shared MIME database is there to compare with.
    EXPECT_GT(checked, 20);
}

struct CommandLineCase {
    const char* label;
    QStringList arguments;
    int exitCode;
    QString said; // in what the program prints
    // Whether it is answered where there is no display: what is only printed is. A wrong
    // command line is told once the application has taken Qt's own options out, which
    // needs a platform to show windows on.
    bool withoutDisplay;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.label;
}

// The environment of a session with no display, as on a server or in a plain terminal.
QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

// Answered before any window shows.
TEST_P(CommandLineTest, AnswersOrRefusesWithoutAWindow) {
    const Outcome run = RunProgram(
        QStringLiteral(PIXMELD_PROGRAM), GetParam().arguments,
        GetParam().withoutDisplay ? WithoutDisplay() : QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(GetParam().said)) << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{"version", {"--version"}, 0, "pixmeld-demo " PIXMELD_VERSION "\n", true},
        CommandLineCase{"short version", {"-v"}, 0, "pixmeld-demo " PIXMELD_VERSION "\n", true},
        CommandLineCase{"help", {"--help"}, 0, "[options] [file...]", true},
        CommandLineCase{"short help", {"-h", "a.png"}, 0, "[options] [file...]", true},
        // With Qt's options, which only an application of windows has.
        CommandLineCase{
            "help with Qt options", {"--help-all"}, 0, "--platform <platformName", true},
        // Qt's own option is taken out before the program reads the rest.
        CommandLineCase{
            "help beside Qt option", {"-reverse", "--help"}, 0, "[options] [file...]", true},
        CommandLineCase{"unknown option", {"--bogus"}, 1, "Unknown option 'bogus'", false}));
