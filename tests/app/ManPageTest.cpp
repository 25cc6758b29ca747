// The man page, as man shows it once installed, against what the program says of itself
// with --help, what it does, and what it installs.
#include "ProgramRun.h"

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One entry of a list, as man sets it: its tag ("-h, --help", "file") and the words under it.
struct TEntry {
    QString tag;
    QString text;
};

QString Words(const QString& text) {
    return text.simplified();
}

int Indent(const QString& line) {
    int spaces = 0;
    while (spaces < line.size() && line[spaces] == u' ')
        ++spaces;
    return spaces;
}

// The entries of a section set as man and Qt both set them: a tag at the entry's indent,
// its words after a gap on the same line or on the lines below, indented further.
std::vector<TEntry> Entries(const QStringList& lines) {
    static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
    std::vector<TEntry> entries;
    int tagIndent = -1;
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const int indent = Indent(line);
        if (tagIndent < 0)
            tagIndent = indent;
        if (indent == tagIndent) {
            const QString trimmed = line.trimmed();
            entries.push_back({trimmed.section(gap, 0, 0), trimmed.section(gap, 1)});
        } else if (indent > tagIndent && !entries.empty()) {
            entries.back().text += u' ' + line.trimmed();
        }
    }
    for (TEntry& entry : entries)
        entry.text = Words(entry.text);
    return entries;
}

// The options a tag names: "-h, --help" names -h and --help.
std::set<std::string> OptionsOf(const std::vector<TEntry>& entries) {
    std::set<std::string> options;
    for (const TEntry& entry : entries)
        for (const QString& name : entry.tag.split(QStringLiteral(", ")))
            if (name.startsWith(u'-'))
                options.insert(name.section(u' ', 0, 0).toStdString());
    return options;
}

// The arguments that are not options: "file".
std::map<QString, QString> ArgumentsOf(const std::vector<TEntry>& entries) {
    std::map<QString, QString> arguments;
    for (const TEntry& entry : entries)
        if (!entry.tag.startsWith(u'-'))
            arguments[entry.tag] = entry.text;
    return arguments;
}

// The lines under each heading of a text: a heading starts at the line's first column,
// "OPTIONS" in the man page and "Options:" in the help.
std::map<QString, QStringList> Sections(const QString& text) {
    static const QRegularExpression heading(QStringLiteral("^[A-Z][A-Za-z ]*:?$"));
    std::map<QString, QStringList> sections;
    QStringList* current = nullptr;
    for (const QString& line : text.split(u'\n')) {
        if (heading.match(line).hasMatch())
            current = &sections[line.toUpper().remove(u':')];
        else if (current != nullptr && (line.isEmpty() || line.startsWith(u' ')))
            current->append(line);
    }
    return sections;
}

class ManPageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(prefix.isValid());
        const Outcome install = InstallProgram(prefix.path());
        ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
        // Neither hyphenated nor justified, so that its words are as written.
        const Outcome shown =
            RunProgram(QStringLiteral("man"),
                       {"--nh", "--nj", "-l",
                        prefix.filePath(QStringLiteral("share/man/man1/pixmeld-demo.1"))},
                       environment);
        ASSERT_EQ(shown.exitCode, 0) << shown.output.toStdString();
        page = shown.output;
        manSections = Sections(page);
        const Outcome help = RunProgram(QStringLiteral(PIXMELD_PROGRAM), {"--help"});
        ASSERT_EQ(help.exitCode, 0) << help.output.toStdString();
        helpText = help.output;
        helpSections = Sections(helpText);
    }

    QTemporaryDir prefix;
    QString page;
    QString helpText;
    std::map<QString, QStringList> manSections;
    std::map<QString, QStringList> helpSections;
};

TEST_F(ManPageTest, NamesEveryOptionTheHelpDoesAndNoOther) {
    const std::vector<TEntry> help = Entries(helpSections["OPTIONS"]);
    const std::vector<TEntry> man = Entries(manSections["OPTIONS"]);
    ASSERT_FALSE(help.empty()) << helpText.toStdString();
    EXPECT_EQ(OptionsOf(man), OptionsOf(help)) << page.toStdString();

    std::set<std::string> helpArguments, manArguments;
    for (const auto& [name, text] : ArgumentsOf(Entries(helpSections["ARGUMENTS"])))
        helpArguments.insert(name.toStdString());
    for (const auto& [name, text] : ArgumentsOf(man))
        manArguments.insert(name.toStdString());
    EXPECT_EQ(manArguments, helpArguments) << page.toStdString();
}

TEST_F(ManPageTest, ItsSynopsisIsTheHelpsUsage) {
    // "Usage: /path/to/pixmeld-demo [options] [file...]"
    const QString usage = helpText.section(u'\n', 0, 0).section(u' ', 2);
    ASSERT_FALSE(usage.isEmpty()) << helpText.toStdString();
    const QStringList synopsis = manSections["SYNOPSIS"];
    ASSERT_FALSE(synopsis.isEmpty()) << page.toStdString();
    EXPECT_EQ(Words(synopsis.join(u' ')).toStdString(), ("pixmeld-demo " + usage).toStdString());
}

// One image is shown at a time: of several files the first is opened, which is no error.
// The page says so in the help's own words, and the program, given two files, opens the
// first and goes on.
TEST_F(ManPageTest, SaysOfSeveralFilesWhatTheProgramDoes) {
    const std::map<QString, QString> help = ArgumentsOf(Entries(helpSections["ARGUMENTS"]));
    const std::map<QString, QString> man = ArgumentsOf(Entries(manSections["OPTIONS"]));
    ASSERT_EQ(help.count(QStringLiteral("file")), 1u) << helpText.toStdString();
    ASSERT_EQ(man.count(QStringLiteral("file")), 1u) << page.toStdString();
    EXPECT_TRUE(man.at(QStringLiteral("file")).contains(help.at(QStringLiteral("file"))))
        << man.at(QStringLiteral("file")).toStdString();
    // Nor does the page give files as a way to end with a failure: the run below goes on.
    for (const TEntry& status : Entries(manSections["EXIT STATUS"])) {
        if (status.tag != QLatin1String("0")) {
            EXPECT_FALSE(status.text.contains(QStringLiteral("file"))) << status.text.toStdString();
        }
    }

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QStringList files;
    for (const char* name : {"first.png", "second.png"}) {
        files.append(work.filePath(QString::fromLatin1(name)));
        FIBITMAP* bitmap = FreeImage_Allocate(4, 2, 24);
        ASSERT_NE(bitmap, nullptr);
        const bool saved =
            FreeImage_Save(FIF_PNG, bitmap, QFile::encodeName(files.back()).constData(), 0);
        FreeImage_Unload(bitmap);
        ASSERT_TRUE(saved);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("pixmeld.open.debug=true"));
    environment.insert(QStringLiteral("HOME"), work.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(PIXMELD_PROGRAM), files);
    QString said;
    // Until its open ends, in one of its two messages.
    while (!said.contains(QStringLiteral("opened ")) && program.waitForReadyRead(120000))
        said += QString::fromUtf8(program.readAll());
    EXPECT_EQ(program.state(), QProcess::Running) << said.toStdString();
    EXPECT_TRUE(said.contains("pixmeld.open: opened " + files[0] + ": ")) << said.toStdString();
    EXPECT_FALSE(said.contains(files[1])) << said.toStdString();
    program.kill();
    program.waitForFinished();
}

// The helpers the program runs are the page's files, and its footer names the version the
// program says it is.
TEST_F(ManPageTest, NamesTheHelpersInstalledAndTheVersion) {
    std::set<std::string> installed;
    for (const QString& name :
         QDir(prefix.filePath(QStringLiteral("libexec"))).entryList(QDir::Files))
        installed.insert("/usr/libexec/" + name.toStdString());
    ASSERT_FALSE(installed.empty());
    std::set<std::string> named;
    for (const TEntry& entry : Entries(manSections["FILES"]))
        if (entry.tag.startsWith(QLatin1String("/usr/libexec/")))
            named.insert(entry.tag.toStdString());
    EXPECT_EQ(named, installed) << page.toStdString();

    const Outcome version = RunProgram(QStringLiteral(PIXMELD_PROGRAM), {"--version"});
    ASSERT_EQ(version.exitCode, 0) << version.output.toStdString();
    // "pixmeld-demo 0.1.0"
    const QString number = version.output.trimmed().section(u' ', 1);
    const QString footer = page.trimmed().section(u'\n', -1);
    EXPECT_TRUE(footer.startsWith("Pixmeld Demo " + number + u' ')) << footer.toStdString();
}

} // namespace
