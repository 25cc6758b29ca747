// Checks the Debian package that scripts/package built: what it holds, what it depends on,
// and that the tree it installs runs on its own. Run by scripts/test with the package:
//   test_package build/package/pixmeld-demo_<version>_<arch>.deb

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// Examines the built package with the system's own tools, then starts the program from an unpacked
// copy. main stores the package's absolute path here before the tests run, and they reach the
// package through it. Tools that run to their end go through RunTool, which returns exit code and
// output together; OpenMessages drives the program itself, which has to be read while it is still
// running. Tests on InstalledTree each get a freshly unpacked tree, so one may damage its copy
// without touching the others.
QString PackagePath;

struct Outcome {
    // Stays -1 for a tool that did not start, crashed or ran out of time, which no normal exit
    // code can be mistaken for.
    int exitCode = -1;
    QString output; // standard output
    QString errors; // standard error
};

Outcome RunTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Waits up to 300000 ms, five minutes. A crash counts as finished, hence the separate look at
    // the exit status.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, {}, program + QStringLiteral(" did not run: ") + process.errorString()};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QString Field(const char* name) {
    const Outcome field = RunTool(QStringLiteral("dpkg-deb"), {"--field", PackagePath, name});
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failure the caller goes on with whatever was printed.
    EXPECT_EQ(field.exitCode, 0) << field.errors.toStdString();
    return field.output.trimmed();
}

// The package unpacked, as dpkg would install it, in a folder of its own outside the build.
class InstalledTree : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        const Outcome unpack =
            RunTool(QStringLiteral("dpkg-deb"), {"-x", PackagePath, root.path()});
        ASSERT_EQ(unpack.exitCode, 0) << unpack.errors.toStdString();
    }
    // file must be relative, without a leading slash: QTemporaryDir::filePath gives an empty
    // string for an absolute path.
    QString Path(const QString& file) const { return root.filePath(file); }

    // The X's are replaced to make a unique name, and the folder is deleted along with the
    // fixture.
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/pixmeld-package-XXXXXX")};
};

const char* const BitmapIconSizes[] = {"16", "22", "24", "32", "48", "64", "128", "256"};

TEST(Package, HoldsTheProgramItsDecoderAndWhatDesktopsRead) {
    const Outcome contents = RunTool(QStringLiteral("dpkg-deb"), {"--contents", PackagePath});
    ASSERT_EQ(contents.exitCode, 0) << contents.errors.toStdString();
    std::set<std::string> files;
    for (const QString& line : contents.output.split(u'\n', Qt::SkipEmptyParts)) {
        // "-rwxr-xr-x root/root 1234 2026-01-01 00:00 ./usr/bin/pixmeld-demo"
        if (line.startsWith(u'-')) {
            // The last field is "./usr/bin/pixmeld-demo", and mid(1) drops the dot to leave
            // "/usr/bin/pixmeld-demo". Folders and symbolic links, whose lines start with d and l,
            // never get here.
            files.insert(line.section(u' ', -1).mid(1).toStdString());
        }
    }
    std::set<std::string> expected = {
        "/usr/bin/pixmeld-demo",
        "/usr/libexec/pixmeld-decoder",
        "/usr/libexec/pixmeld-saver",
        "/usr/share/applications/pixmeld-demo.desktop",
        "/usr/share/icons/hicolor/scalable/apps/pixmeld-demo.svg",
        "/usr/share/metainfo/org.pixmeld.demo.metainfo.xml",
        "/usr/share/man/man1/pixmeld-demo.1.gz",
        "/usr/share/mime/packages/pixmeld-demo.xml",
        "/usr/share/doc/pixmeld-demo/copyright",
        "/usr/share/doc/pixmeld-demo/changelog.gz",
        "/usr/share/lintian/overrides/pixmeld-demo",
    };
    for (const char* size : BitmapIconSizes) {
        expected.insert(std::string("/usr/share/icons/hicolor/") + size + "x" + size +
                        "/apps/pixmeld-demo.png");
    }
    // The sets must match exactly: a file too many fails as well as one missing, so whatever is
    // added to the package has to be listed above.
    EXPECT_EQ(files, expected);
}

TEST(Package, NamesItsVersionSectionAndWhatNoBinaryLinks) {
    EXPECT_EQ(Field("Package"), QStringLiteral("pixmeld-demo"));
    EXPECT_EQ(Field("Version"), QStringLiteral(PIXMELD_VERSION));
    EXPECT_EQ(Field("Section"), QStringLiteral("graphics"));
    std::set<QString> depends;
    for (const QString& item : Field("Depends").split(u',')) {
        // Keeps the bare name: " libc6 (>= 2.0)" becomes "libc6". Of alternatives such as "a | b"
        // only the first is kept.
        depends.insert(item.trimmed().section(u' ', 0, 0));
    }
    // Found by shlibdeps in the binaries, and the plugins and data added by hand.
    for (const char* name :
         {"libc6", "libfreeimage3", "libseccomp2", "libqt6core6", "libqt6gui6", "libqt6widgets6",
          "liblcms2-2", "libxcb1", "qt6-qpa-plugins", "libqt6svg6", "libgs-common"}) {
        EXPECT_EQ(depends.count(QString::fromLatin1(name)), 1u) << name;
    }
}

// Each binary stripped, and its debug symbols in the -dbgsym package beside it.
TEST_F(InstalledTree, BinariesAreStrippedWithTheirSymbolsBeside) {
    QString dbgsym = PackagePath;
    // "pixmeld-demo_1.0_amd64.deb" becomes "pixmeld-demo-dbgsym_1.0_amd64.deb", with the same
    // version and architecture.
    dbgsym.replace(QStringLiteral("pixmeld-demo_"), QStringLiteral("pixmeld-demo-dbgsym_"));
    const Outcome symbols = RunTool(QStringLiteral("dpkg-deb"), {"--contents", dbgsym});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.errors.toStdString();
    for (const char* binary :
         {"usr/bin/pixmeld-demo", "usr/libexec/pixmeld-decoder", "usr/libexec/pixmeld-saver"}) {
        const Outcome sections =
            RunTool(QStringLiteral("readelf"), {"--wide", "--sections", "--notes", Path(binary)});
        ASSERT_EQ(sections.exitCode, 0) << sections.errors.toStdString();
        EXPECT_FALSE(sections.output.contains(QStringLiteral(".debug_info"))) << binary;
        // The dynamic symbols a stripped binary still needs are in .dynsym, which this does not
        // match.
        EXPECT_FALSE(sections.output.contains(QStringLiteral(".symtab"))) << binary;
        // The symbols are found by the binary's build id: /usr/lib/debug/.build-id/ab/cdef.debug
        const QString id =
            sections.output.section(QStringLiteral("Build ID: "), 1).section(u'\n', 0, 0);
        // Without a build id in the notes the string is empty. More than two characters are needed
        // because the first two name the folder and the rest the file.
        ASSERT_GT(id.size(), 2) << binary;
        EXPECT_TRUE(symbols.output.contains(
            QStringLiteral("./usr/lib/debug/.build-id/%1/%2.debug").arg(id.left(2), id.mid(2))))
            << binary;
    }
}

struct ValidatorCase {
    const char* file;
    const char* program;
    QStringList arguments; // the file goes last
    const char* output;    // all it prints on success; nullptr where that is the file itself
};

void PrintTo(const ValidatorCase& c, std::ostream* os) {
    *os << c.program;
}

// Takes WithParamInterface instead of TestWithParam, which would bring in testing::Test a second
// time beside the one from InstalledTree.
class Validator : public InstalledTree, public testing::WithParamInterface<ValidatorCase> {};

// What desktops, software centres and man read passes their own checks without a word.
TEST_P(Validator, AcceptsWhatThePackageInstalls) {
    const ValidatorCase& c = GetParam();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // man formats to this width, so the result does not hang on the terminal the tests are started
    // from.
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Outcome check =
        RunTool(QString::fromLatin1(c.program),
                c.arguments + QStringList{Path(QString::fromLatin1(c.file))}, environment);
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString() << check.errors.toStdString();
    EXPECT_EQ(check.errors, QString());
    // An empty string still demands that nothing is printed; only nullptr skips the comparison,
    // leaving the exit code and the empty error output to decide.
    if (c.output != nullptr) {
        EXPECT_EQ(check.output, QString::fromUtf8(c.output));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Validator,
    testing::Values(
        ValidatorCase{
            "usr/share/applications/pixmeld-demo.desktop", "desktop-file-validate", {}, ""},
        ValidatorCase{"usr/share/metainfo/org.pixmeld.demo.metainfo.xml",
                      "appstreamcli",
                      {"validate", "--pedantic", "--no-net", "--no-color"},
                      "\u2714 Validation was successful.\n"},
        // The page goes to the output; man's warnings to the errors.
        ValidatorCase{
            "usr/share/man/man1/pixmeld-demo.1.gz", "man", {"--warnings", "-l"}, nullptr}),
    [](const auto& info) {
        // GoogleTest names may not hold hyphens: "desktop-file-validate" becomes
        // "desktopfilevalidate".
        return QString::fromLatin1(info.param.program).remove(u'-').toStdString();
    });

TEST_F(InstalledTree, IconsAreDrawnAtTheSizeTheirFolderNames) {
    for (const char* size : BitmapIconSizes) {
        // One argument fills both places of %1, so "16" gives the folder 16x16.
        const QImage icon(Path(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/pixmeld-demo.png")
                                   .arg(QLatin1String(size))));
        ASSERT_FALSE(icon.isNull()) << size;
        EXPECT_EQ(icon.size(), QSize(atoi(size), atoi(size))) << size;
        // Drawn, not left empty.
        EXPECT_NE(icon.pixelColor(icon.width() / 2, icon.height() / 2).alpha(), 0) << size;
    }
}

// What the program says with pixmeld.open's messages on, up to the end of its first open.
QStringList OpenMessages(const QString& program, const QString& image, const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("pixmeld.open.debug=true"));
    // Home and settings folders are the caller's, so the settings of whoever runs the tests play
    // no part.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    QProcess process;
    process.setProcessEnvironment(environment);
    // Qt's log messages normally go to standard error; merged, both streams arrive through the one
    // readAll below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {image});
    QStringList messages;
    // Holds an unfinished line between reads, since a chunk may end anywhere: "pixmeld.open: ope"
    // waits here until its newline arrives.
    QByteArray pending;
    // Each line as it comes; the open ends in one of its two messages.
    while (process.waitForReadyRead(120000)) {
        pending += process.readAll();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (!line.startsWith(QLatin1String("pixmeld.open: "))) {
                continue;
            }
            // 14 is the length of "pixmeld.open: ".
            messages.append(line.mid(14));
            // Matches "opened ..." and "not opened ..." alike, so success and failure both end the
            // wait.
            if (line.contains(QLatin1String("opened "))) {
                // The program would go on running after the open, so it is ended here and waited
                // for before process is destroyed.
                process.kill();
                process.waitForFinished();
                return messages;
            }
        }
    }
    // Reached when the output ends or nothing comes for 120000 ms, counted anew at each wait. The
    // added line upsets the caller's comparison and shows the reason in its failure.
    messages.append(QStringLiteral("the program ended or went silent: ") + process.errorString());
    return messages;
}

// Started from where it was unpacked, the program runs the decoder that came with it, and
// no other: without it, nothing opens the file.
TEST_F(InstalledTree, RunsFromWhereverItIsUnpackedWithItsOwnDecoder) {
    const QString program = Path(QStringLiteral("usr/bin/pixmeld-demo"));
    const QString decoder = Path(QStringLiteral("usr/libexec/pixmeld-decoder"));
    QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
    headless.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Outcome version = RunTool(program, {"--version"}, headless);
    EXPECT_EQ(version.exitCode, 0) << version.errors.toStdString();
    EXPECT_EQ(version.output, QStringLiteral("pixmeld-demo " PIXMELD_VERSION "\n"));

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString image = work.filePath(QStringLiteral("small.png"));
    // The size and depth come back in the expected message: 24 bits over three channels are 8 bits
    // a channel, at 48 x 32.
    FIBITMAP* bitmap = FreeImage_Allocate(48, 32, 24);
    ASSERT_NE(bitmap, nullptr);
    // The result is kept and asserted only after the unload, as a failed ASSERT leaves the test at
    // once.
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, QFile::encodeName(image).constData(), 0);
    FreeImage_Unload(bitmap);
    ASSERT_TRUE(saved);

    // The decoder's full path lies inside the unpacked tree, so a decoder installed elsewhere on
    // the machine would not match.
    EXPECT_EQ(
        OpenMessages(program, image, work.path()),
        (QStringList{"decoder: " + decoder,
                     "opened " + image +
                         ": PNG \u00b7 RGB, 8 bits a channel \u00b7 48 x 32 \u00b7 small.png"}));

    // The file stays in place but loses its execute permission, so it can be found but not
    // started.
    ASSERT_TRUE(QFile::setPermissions(decoder, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QStringList without = OpenMessages(program, image, work.path());
    // Checked before indexing; it also prints the messages when there are more or fewer than the
    // two expected.
    ASSERT_EQ(without.size(), 2) << without.join(u'\n').toStdString();
    EXPECT_EQ(without[0], QStringLiteral("decoder: none found"));
    EXPECT_TRUE(without[1].startsWith("not opened " + image)) << without[1].toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // Must come before argc is checked: it removes GoogleTest's own flags, leaving the package as
    // the one argument.
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PACKAGE.deb\n", argv[0]);
        return 2;
    }
    PackagePath = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    return RUN_ALL_TESTS();
}
