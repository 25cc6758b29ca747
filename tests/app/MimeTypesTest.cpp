// The image types the desktop entry claims are ones desktops know: shared-mime-info's, or
// those the program installs its own definitions of. Installed, a desktop tells files of
// each such type and offers the program for those it reads.
#include "ProgramRun.h"

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

const QString SharedMimeInfo = QStringLiteral("/usr/share/mime/packages/freedesktop.org.xml");
const QString Shipped = QStringLiteral(PIXMELD_SOURCE_DIR "/src/app/pixmeld-demo-mime.xml");
const QString InstalledShipped = QStringLiteral("share/mime/packages/pixmeld-demo.xml");

std::string Text(const QString& text) {
    return text.toStdString();
}

// The names a MIME package file defines: its types, and with aliases their other names.
std::set<QString> DefinedNames(const QString& path, bool withAliases) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << Text(path);
    std::set<QString> names;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("mime-type") ||
            (withAliases && xml.name() == QLatin1String("alias")))
            names.insert(xml.attributes().value(QLatin1String("type")).toString());
    }
    EXPECT_FALSE(xml.hasError()) << Text(path) << ": " << Text(xml.errorString());
    return names;
}

std::set<QString> ClaimedTypes() {
    QFile entry(QStringLiteral(PIXMELD_BINARY_DIR "/src/app/pixmeld-demo.desktop"));
    EXPECT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    std::set<QString> types;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (line.startsWith(QLatin1String("MimeType=")))
            for (const QString& type : line.mid(9).split(u';', Qt::SkipEmptyParts))
                types.insert(type);
    }
    EXPECT_FALSE(types.empty());
    return types;
}

// FreeImage's types of the formats it lists but fails to read the build's plain pictures of.
std::set<QString> UnreadTypes() {
    std::set<QString> types;
    const QDir probes(QStringLiteral(PIXMELD_SOURCE_DIR "/src/app/probes"));
    for (const QString& name : probes.entryList(QDir::Files)) {
        const QByteArray path = QFile::encodeName(probes.filePath(name));
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.constData(), 0);
        if (format == FIF_UNKNOWN)
            continue;
        FIBITMAP* image = FreeImage_Load(format, path.constData(), 0);
        if (image == nullptr)
            types.insert(QString::fromLatin1(FreeImage_GetFIFMimeType(format)));
        FreeImage_Unload(image);
    }
    return types;
}

} // namespace

// A type the system does not know is never given to a file, so the program would never be
// offered for it: the program defines the ones FreeImage lists that the system lacks, and
// only those. A type of a format this FreeImage fails to read is not claimed.
TEST(MimeTypesTest, EveryClaimedTypeIsKnownToTheSystemOrShipped) {
    const std::set<QString> known = DefinedNames(SharedMimeInfo, true);
    ASSERT_TRUE(known.count(QStringLiteral("image/png")));
    const std::set<QString> shipped = DefinedNames(Shipped, false);
    const std::set<QString> claimed = ClaimedTypes();
    const std::set<QString> unread = UnreadTypes();
    for (const QString& type : claimed) {
        EXPECT_TRUE(known.count(type) || shipped.count(type))
            << Text(type) << " is known to no database";
        EXPECT_FALSE(unread.count(type)) << Text(type) << " is claimed but not read";
    }
    for (const QString& type : shipped) {
        EXPECT_TRUE(claimed.count(type) || unread.count(type))
            << Text(type) << " is defined but not FreeImage's";
        // Defined again, it would stand beside the system's, or beside a newer name it is
        // an alias of.
        EXPECT_FALSE(known.count(type)) << "the system now defines " << Text(type);
    }
}

namespace {

// Writes a picture of the case's format to path; false when it could not.
using TMaker = std::function<bool(const QString& path)>;

struct DesktopCase {
    const char* label;
    const char* extension;
    // Whether the type is told from the file's first bytes too, as a file named without
    // its extension shows.
    bool bySignature;
    // Whether a FreeImage may list the format and read no file of it.
    bool mayBeUnread;
    const char* type;
    TMaker make;
};

void PrintTo(const DesktopCase& c, std::ostream* os) {
    *os << c.label;
}

bool SaveWithFreeImage(FREE_IMAGE_FORMAT format, FREE_IMAGE_TYPE type, int bpp,
                       const QString& path) {
    FIBITMAP* image = FreeImage_AllocateT(type, 4, 3, bpp);
    if (image == nullptr)
        return false;
    const bool saved = FreeImage_Save(format, image, QFile::encodeName(path).constData(), 0);
    FreeImage_Unload(image);
    return saved;
}

TMaker FreeImageSaves(FREE_IMAGE_FORMAT format, FREE_IMAGE_TYPE type, int bpp) {
    return [=](const QString& path) {
        return SaveWithFreeImage(format, type, bpp, path);
    };
}

// This FreeImage writes no JPEG XR file: the reference encoder makes it from a bitmap.
bool EncodeJpegXr(const QString& path) {
    const QString bitmap = path + QStringLiteral(".bmp");
    if (!SaveWithFreeImage(FIF_BMP, FIT_BITMAP, 24, bitmap))
        return false;
    const Outcome encode = RunProgram(QStringLiteral("JxrEncApp"), {"-i", bitmap, "-o", path});
    QFile::remove(bitmap);
    return encode.exitCode == 0 && QFile::exists(path);
}

TMaker WritesBytes(const QByteArray& bytes) {
    return [=](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
}

// A Koala Painter picture: the address it loads at, then its bitmap, screen and colours.
QByteArray KoalaPicture() {
    QByteArray bytes(10003, '\0');
    bytes[1] = 0x60;
    return bytes;
}

// A Dr. Halo picture of 2 x 1: width, height, a reserved word, then each line's length and
// its run-length packets (a run of 2 of index 7), ending in 0.
QByteArray HaloPicture() {
    return QByteArray("\x02\x00\x01\x00\x00\x00\x04\x00\x82\x07\x00\x00", 12);
}

// What a desktop of the installed program's prefix sees, and nothing of this user's own. A
// desktop offers only programs its PATH finds, as a prefix's bin is in a session's PATH.
class InstalledForDesktops : public testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(prefix.isValid() && home.isValid() && files.isValid());
        const Outcome install = InstallProgram(prefix.path());
        ASSERT_EQ(install.exitCode, 0) << Text(install.output);
        desktop.insert(QStringLiteral("XDG_DATA_DIRS"),
                       prefix.filePath(QStringLiteral("share")) + QStringLiteral(":/usr/share"));
        desktop.insert(QStringLiteral("PATH"), prefix.filePath(QStringLiteral("bin")) + u':' +
                                                   desktop.value(QStringLiteral("PATH")));
        desktop.insert(QStringLiteral("HOME"), home.path());
        desktop.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        desktop.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        desktop.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    }

    // The type a desktop gives the file, or what went wrong.
    QString TypeOf(const QString& path) const {
        const Outcome info = RunProgram(
            QStringLiteral("gio"), {"info", "--attributes=standard::content-type", path}, desktop);
        const QString key = QStringLiteral("standard::content-type: ");
        const qsizetype at = info.output.indexOf(key);
        if (info.exitCode != 0 || at < 0)
            return info.output;
        return info.output.mid(at + key.size()).section(u'\n', 0, 0).trimmed();
    }

    // The applications a desktop offers for files of the type, as gio lists them:
    //   Registered applications:
    //   <tab>pixmeld-demo.desktop
    QStringList OfferedFor(const QString& type) const {
        const Outcome mime = RunProgram(QStringLiteral("gio"), {"mime", type}, desktop);
        QStringList offered;
        bool inList = false;
        for (const QString& line : mime.output.split(u'\n')) {
            if (!line.startsWith(u'\t'))
                inList = line == QStringLiteral("Registered applications:");
            else if (inList)
                offered.append(line.trimmed());
        }
        return offered;
    }

    QTemporaryDir prefix;
    QTemporaryDir home;
    QTemporaryDir files;
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
};

} // namespace

// A file of each type the program defines is told as that type, by its name and, where the
// type has a signature, by its bytes alone; and the program is offered for it exactly when
// it reads it. So too for a type the system knows.
TEST_P(InstalledForDesktops, TellsTheFileAndOffersTheProgramThatReadsIt) {
    const DesktopCase& c = GetParam();
    EXPECT_TRUE(QFile::exists(prefix.filePath(InstalledShipped)));
    const QString named = files.filePath(QStringLiteral("picture.") + c.extension);
    ASSERT_TRUE(c.make(named)) << c.label;
    const QByteArray name = QFile::encodeName(named);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name.constData());
    FIBITMAP* loaded = FreeImage_Load(format, name.constData(), 0);
    const bool read = loaded != nullptr;
    FreeImage_Unload(loaded);
    // A picture FreeImage reads, not bytes that only look like one.
    if (!c.mayBeUnread) {
        EXPECT_TRUE(read) << c.label;
    }

    QStringList paths{named};
    if (c.bySignature) {
        paths.append(files.filePath(QStringLiteral("picture")));
        ASSERT_TRUE(QFile::copy(named, paths.back()));
    }
    for (const QString& path : paths)
        EXPECT_EQ(Text(TypeOf(path)), c.type) << Text(QDir(path).dirName());
    const QStringList offered = OfferedFor(QString::fromLatin1(c.type));
    EXPECT_EQ(offered.contains(QStringLiteral("pixmeld-demo.desktop")), read)
        << Text(offered.join(u' '));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InstalledForDesktops,
    testing::Values(
        DesktopCase{"Radiance", "hdr", true, false, "image/vnd.radiance",
                    FreeImageSaves(FIF_HDR, FIT_RGBF, 96)},
        DesktopCase{"PfmColour", "pfm", true, false, "image/x-portable-floatmap",
                    FreeImageSaves(FIF_PFM, FIT_RGBF, 96)},
        DesktopCase{"PfmGrey", "pfm", true, false, "image/x-portable-floatmap",
                    FreeImageSaves(FIF_PFM, FIT_FLOAT, 32)},
        // Debian's FreeImage reads no JPEG XR file.
        DesktopCase{"JpegXr", "jxr", true, true, "image/vnd.ms-photo", EncodeJpegXr},
        DesktopCase{"Koala", "koa", false, false, "image/x-koala", WritesBytes(KoalaPicture())},
        DesktopCase{"DrHalo", "cut", false, false, "image/x-cut", WritesBytes(HaloPicture())},
        DesktopCase{"Png", "png", true, false, "image/png",
                    FreeImageSaves(FIF_PNG, FIT_BITMAP, 24)}),
    [](const auto& info) { return std::string(info.param.label); });
