#include "FreeBitmap.h"
#include "HolderTesting.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStringList>
#include <QtGlobal>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Hidden entries are listed so that a temporary with a leading dot is seen, and System so that a
// link naming no file is too. The result comes sorted by name.
QStringList Entries(const std::string& folder) {
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::string FirstExtension(FREE_IMAGE_FORMAT format) {
    const std::string list = FreeImage_GetFIFExtensionList(format);
    // A list such as "tif,tiff" gives "tif". Without a comma find returns npos and substr keeps
    // the whole list.
    return list.substr(0, list.find(','));
}

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. If stat
    // fails, info is still zeroed and the result is 0.
    return info.st_mode & 07777;
}

const std::vector<FREE_IMAGE_TYPE> kSampleTypes = {FIT_UINT16, FIT_INT16,  FIT_UINT32,  FIT_INT32,
                                                   FIT_FLOAT,  FIT_DOUBLE, FIT_COMPLEX, FIT_RGB16,
                                                   FIT_RGBA16, FIT_RGBF,   FIT_RGBAF};

// The holder agrees with FreeImage on whether the format takes the held image, writes
// exactly what FreeImage writes when it does, and leaves nothing behind when it does not.
void ExpectSavedLikeFreeImage(TFreeBitmap& holder, FREE_IMAGE_FORMAT format, bool allowed) {
    EXPECT_EQ(holder.CanSave(format), allowed);

    // The name decides the format, and several formats share an extension.
    const std::string name = "out." + FirstExtension(format);
    const FREE_IMAGE_FORMAT named = FreeImage_GetFIFFromFilename(name.c_str());
    const bool namedAllowed = holder.CanSave(named);
    Folder ours;
    Folder theirs;
    const bool saved = holder.SaveToFile(ours.Path(name));
    // FreeImage's PSD writer overruns its buffers on 1-bit images, so the holder writes
    // those widened to 8 bits; the reference must not call the faulty writer either. Its
    // PFM writer writes the rows the wrong way round, so the holder hands it them turned
    // over (PfmSave shows the file is then the one netpbm writes); the reference is too.
    Image adapted;
    FIBITMAP* reference = holder.Image();
    if (named == FIF_PSD && FreeImage_GetBPP(reference) == 1) {
        adapted.reset(FreeImage_ConvertTo8Bits(reference));
        reference = adapted.get();
    } else if (named == FIF_PFM && reference) {
        adapted.reset(FreeImage_Clone(reference));
        ASSERT_TRUE(adapted && FreeImage_FlipVertical(adapted.get()));
        reference = adapted.get();
    }
    const bool direct =
        namedAllowed && FreeImage_Save(named, reference, theirs.Path(name).c_str(), 0);
    EXPECT_EQ(saved, direct);
    if (!saved) {
        EXPECT_TRUE(Entries(ours.Root()).isEmpty())
            << Entries(ours.Root()).join(", ").toStdString();
        return;
    }
    EXPECT_EQ(Entries(ours.Root()), QStringList{QString::fromStdString(name)});
    EXPECT_EQ(ReadFile(ours.Path(name)), ReadFile(theirs.Path(name)));

    // Some of FreeImage's writers make files its readers refuse; those cannot come back.
    Image readable(FreeImage_Load(named, theirs.Path(name).c_str(), 0));
    if (readable) {
        TFreeBitmap back;
        ASSERT_TRUE(back.LoadFromFile(ours.Path(name)));
        EXPECT_EQ(FreeImage_GetWidth(back.Image()), FreeImage_GetWidth(holder.Image()));
        EXPECT_EQ(FreeImage_GetHeight(back.Image()), FreeImage_GetHeight(holder.Image()));
    }
}

class SaveMatrix : public LedgerTestWithParam<int> {};

TEST_P(SaveMatrix, StandardBitmapsAskForWritingAndTheirDepth) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(GetParam());
    for (const int bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp));
        TFreeBitmap holder(FIT_BITMAP, 64, 64, bpp);
        ExpectSavedLikeFreeImage(holder, format,
                                 FreeImage_FIFSupportsWriting(format) &&
                                     FreeImage_FIFSupportsExportBPP(format, bpp));
    }
}

TEST_P(SaveMatrix, OtherImageTypesAskForTheirTypeOnly) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(GetParam());
    for (const FREE_IMAGE_TYPE type : kSampleTypes) {
        SCOPED_TRACE("type " + std::to_string(type));
        TFreeBitmap holder;
        // The holder takes over the new image, so nothing here releases it. Types other than
        // FIT_BITMAP have a fixed pixel size, so no depth is passed.
        ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(type, 64, 64)));
        ExpectSavedLikeFreeImage(holder, format, FreeImage_FIFSupportsExportType(format, type));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, SaveMatrix, ::testing::Range(0, FreeImage_GetFIFCount()),
                         [](const auto& info) {
                             std::string name = FreeImage_GetFormatFromFIF(
                                 static_cast<FREE_IMAGE_FORMAT>(info.param));
                             for (char& c : name) {
                                 // GoogleTest accepts letters, digits and underscores in a name,
                                 // so "JPEG-XR" would turn into "JPEG_XR". The cast matters
                                 // because isalnum is undefined for negative values other than
                                 // EOF; the number put in front keeps names apart.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return std::to_string(info.param) + "_" + name;
                         });

// A format FreeImage says takes the image, whose writer then refuses it.
struct Refused {
    std::string name;
    std::string fileName;
    int width, height, bpp;
    std::string reason;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class SaveFailure : public LedgerTestWithParam<Refused> {};

TEST_P(SaveFailure, LeavesTheExistingTargetUntouchedAndNothingElse) {
    const Refused& c = GetParam();
    Folder folder;
    const std::string target = folder.Path(c.fileName);
    WriteFile(target, "precious bytes");
    TFreeBitmap holder(FIT_BITMAP, c.width, c.height, c.bpp);
    // The check ahead of writing must pass, so that the failure below comes from the writer and
    // not from the registry. The old bytes have to survive even then.
    ASSERT_TRUE(holder.CanSave(FreeImage_GetFIFFromFilename(target.c_str())));

    EXPECT_FALSE(holder.SaveToFile(target));
    EXPECT_EQ(holder.LastSaveError(), c.reason);
    EXPECT_EQ(ReadFile(target), "precious bytes");
    EXPECT_EQ(Entries(folder.Root()), QStringList{QString::fromStdString(c.fileName)});
}

// The registry says JPEG takes 32 bits; its writer takes only CMYK ones.
INSTANTIATE_TEST_SUITE_P(WritersThatRefuse, SaveFailure,
                         ::testing::Values(Refused{"JpegOf32Bits", "photo.jpg", 16, 16, 32,
                                                   "JPEG cannot store 32-bit images"},
                                           Refused{"IconOfOddSize", "icon.ico", 7, 5, 24,
                                                   "FreeImage could not write this image as ICO"},
                                           Refused{"Jpeg2000TooSmall", "still.j2k", 16, 16, 8,
                                                   "FreeImage could not write this image as J2K"}),
                         [](const auto& info) { return info.param.name; });

// The formats README.md says refuse an image copied back from the bitmap, by FreeImage's
// names: the list that follows its words "refuse such an image when tried".
std::set<std::string> FormatsTheReadmeSaysRefuse() {
    std::ifstream in(PIXMELD_README);
    // Its words, whichever way the lines are wrapped.
    std::string text;
    // Reading word by word and joining with one space makes a wrapped phrase findable. If the file
    // cannot be opened the text stays empty and the searches fail.
    for (std::string word; in >> word;) {
        text += word + ' ';
    }
    // Each later search starts at the result of the one before. A start of npos finds nothing, so
    // a failed step carries through and testing after all three is enough.
    const size_t lead = text.find("refuse such an image when tried");
    const size_t from = text.find(": ", lead);
    const size_t to = text.find('.', from);
    if (lead == std::string::npos || from == std::string::npos || to == std::string::npos) {
        return {};
    }
    std::set<std::string> names;
    // Skips the colon and space and stops before the full stop. From "x: A, B and C." with from 1
    // and to 13, substr(3, 10) gives "A, B and C", and the loop keeps A, B and C.
    std::istringstream list(text.substr(from + 2, to - from - 2));
    for (std::string word; list >> word;) {
        if (word.back() == ',') {
            word.pop_back();
        }
        if (word != "and") {
            names.insert(word);
        }
    }
    return names;
}

// The list is what the writers do: each writable format is tried with a 32-bit image as
// Copy > To FreeBitmap makes it, of a size every writer takes. (SaveMatrix shows the
// holder's save agrees with the writers on such an image.)
TEST_F(LedgerTest, TheReadmeListsTheWritersThatRefuseA32BitImage) {
    const Image image(FreeImage_Allocate(64, 64, 32));
    ASSERT_TRUE(image);
    std::set<std::string> refusing;
    for (int i = 0; i < FreeImage_GetFIFCount(); ++i) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(i);
        if (!FreeImage_FIFSupportsWriting(format)) {
            continue;
        }
        FIMEMORY* memory = FreeImage_OpenMemory();
        ASSERT_NE(memory, nullptr);
        if (!FreeImage_SaveToMemory(format, image.get(), memory, 0)) {
            refusing.insert(FreeImage_GetFormatFromFIF(format));
        }
        FreeImage_CloseMemory(memory);
    }
    // The parser returns an empty set when the phrase is not found, which would equal an empty set
    // of refusals. This keeps the comparison from passing on nothing.
    EXPECT_FALSE(refusing.empty());
    EXPECT_EQ(FormatsTheReadmeSaysRefuse(), refusing);
}

// A PFM made by netpbm, opened as the window opens it and saved: the holder writes netpbm's
// very bytes (FreeImage writes the same header and, like pamtopfm here, little-endian
// samples), so other programs read the file the right way up.
class PfmSave : public LedgerTestWithParam<const char*> {};

TEST_P(PfmSave, WritesTheFileNetpbmWrote) {
    const std::string made = std::string(PIXMELD_PLAIN_FIXTURES) + "/" + GetParam();
    TFreeBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(made, TLoadRequest{.asks = WindowAsks}));
    Folder folder;
    const std::string saved = folder.Path("saved.pfm");
    ASSERT_TRUE(holder.SaveToFile(saved));
    EXPECT_EQ(ReadFile(saved), ReadFile(made));
    // Through the saver process too.
    TSaveControl control;
    const std::string savedApart = folder.Path("apart.pfm");
    ASSERT_TRUE(holder.SaveToFile(savedApart, 0, control));
    EXPECT_EQ(ReadFile(savedApart), ReadFile(made));
    holder.Clear();
}

INSTANTIATE_TEST_SUITE_P(Netpbm, PfmSave, ::testing::Values("colour-little.pfm", "grey-little.pfm"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('-')) + "Little";
                         });

class SaveTarget : public LedgerTest {
protected:
    void TearDown() override {
        // Fixture members are destroyed after TearDown, so the holder's image would still be alive
        // when the ledger is read. It has to go before the base class checks.
        holder.Clear();
        LedgerTest::TearDown();
    }

    Folder folder;
    TFreeBitmap holder{FIT_BITMAP, 8, 6, 24};
};

TEST_F(SaveTarget, ReplacesAnExistingFileAndKeepsItsMode) {
    const std::string target = folder.Path("picture.png");
    WriteFile(target, "old picture");
    // 0640 differs from the 0644 a new file usually gets under the common umask 022, so a file put
    // in the old one's place with a default mode would be noticed.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    EXPECT_TRUE(holder.SaveToFile(target));
    Folder reference;
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, holder.Image(), reference.Path("p.png").c_str(), 0));
    EXPECT_EQ(ReadFile(target), ReadFile(reference.Path("p.png")));
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(Entries(folder.Root()), QStringList{"picture.png"});
}

struct LinkCase {
    std::string name;
    // Links made in order, in the folder of the saved name: (link, what it names). "@" in
    // what a link names stands for the other folder.
    std::vector<std::pair<std::string, std::string>> links;
    std::string written; // the file that must get the picture, "@" as above
    bool exists;         // whether it is there before
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveThroughLink : public LedgerTestWithParam<LinkCase> {};

// Saving through a link writes the file it names, as a plain save would, and the link stays.
TEST_P(SaveThroughLink, WritesTheFileTheLinkNames) {
    const LinkCase& c = GetParam();
    Folder folder;
    Folder elsewhere;
    // Turns "@real.bmp" into a full path in the other folder; a plain name passes through
    // unchanged so that the link made from it is relative.
    const auto resolve = [&](const std::string& name) {
        return name.starts_with("@") ? elsewhere.Path(name.substr(1)) : name;
    };
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder.Path("sub"))));
    const std::string written =
        c.written.starts_with("@") ? resolve(c.written) : folder.Path(c.written);
    if (c.exists) {
        WriteFile(written, "old picture");
    }
    // symlink does not need its target to exist, so links can name files still to be written.
    // Relative targets are resolved from the link's folder. In the chain, second.bmp leads to
    // first.bmp and on to sub/new.bmp, and the save goes through the link made last.
    for (const auto& [link, names] : c.links) {
        ASSERT_EQ(::symlink(resolve(names).c_str(), folder.Path(link).c_str()), 0) << link;
    }
    TFreeBitmap holder(FIT_BITMAP, 8, 6, 24);

    ASSERT_TRUE(holder.SaveToFile(folder.Path(c.links.back().first)));
    Folder reference;
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, holder.Image(), reference.Path("p.bmp").c_str(), 0));
    EXPECT_EQ(ReadFile(written), ReadFile(reference.Path("p.bmp")));
    for (const auto& [link, names] : c.links) {
        struct stat info {};
        // lstat looks at the link itself, where stat would follow it and report a regular file.
        ASSERT_EQ(::lstat(folder.Path(link).c_str(), &info), 0) << link;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " is no longer a link";
    }
    // No temporary left anywhere.
    QStringList expected{"sub"};
    for (const auto& [link, names] : c.links) {
        expected.append(QString::fromStdString(link));
    }
    if (!c.written.starts_with("@") && !c.written.starts_with("sub/")) {
        expected.append(QString::fromStdString(c.written));
    }
    // Sorted to match Entries: for the chain, sub, first.bmp, second.bmp becomes first.bmp,
    // second.bmp, sub.
    expected.sort();
    EXPECT_EQ(Entries(folder.Root()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SaveThroughLink,
    ::testing::Values(
        LinkCase{"ToAnExistingFileElsewhere", {{"link.bmp", "@real.bmp"}}, "@real.bmp", true},
        LinkCase{"ToAFileNotThereYet", {{"link.bmp", "@new.bmp"}}, "@new.bmp", false},
        LinkCase{"RelativeToAFileNotThereYet", {{"link.bmp", "sub/new.bmp"}}, "sub/new.bmp", false},
        LinkCase{"ThroughAChainOfLinks",
                 {{"first.bmp", "sub/new.bmp"}, {"second.bmp", "first.bmp"}},
                 "sub/new.bmp",
                 false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SaveTarget, ANewFileGetsThePermissionsTheUmaskGives) {
    // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
    // the test.
    const mode_t previous = ::umask(027);
    const bool saved = holder.SaveToFile(folder.Path("picture.bmp"));
    ::umask(previous);
    ASSERT_TRUE(saved);
    // 0666 without the bits of 027 leaves 0640.
    EXPECT_EQ(ModeOf(folder.Path("picture.bmp")), 0640u);
}

TEST_F(SaveTarget, RefusedNamesWriteNothingAndTellWhy) {
    // A regular file used as a folder in the last name, which makes the system answer that it is
    // not a directory. It is also the one entry expected after each try.
    WriteFile(folder.Path("plain"), "not a folder");
    // The first four fail on the name alone; the last two have a usable extension and fail with
    // the system's own error text.
    for (const auto& [name, reason] :
         {std::pair{"noextension", "The name has no extension to tell the format"},
          std::pair{"picture.", "The name has no extension to tell the format"},
          std::pair{"picture.zzz", "No format is known for the extension .zzz"},
          std::pair{"picture.koa", "FreeImage cannot write KOALA files"},
          std::pair{"nowhere/picture.png", "No such file or directory"},
          std::pair{"plain/picture.png", "Not a directory"}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(holder.SaveToFile(folder.Path(name)));
        EXPECT_EQ(holder.LastSaveError(), reason);
        EXPECT_EQ(Entries(folder.Root()), QStringList{"plain"});
    }
}

TEST_F(SaveTarget, ATargetThatCannotBeReplacedLeavesNoTemporary) {
    // The entry inside keeps the directory from being empty, and finding it afterwards shows the
    // failed save removed nothing.
    ASSERT_TRUE(QDir(QString::fromStdString(folder.Root())).mkpath("picture.png/inside"));
    EXPECT_FALSE(holder.SaveToFile(folder.Path("picture.png")));
    EXPECT_EQ(holder.LastSaveError(), "Is a directory");
    EXPECT_EQ(Entries(folder.Root()), QStringList{"picture.png"});
    EXPECT_EQ(Entries(folder.Path("picture.png")), QStringList{"inside"});
}

// The format's name and what it cannot take: the bits of a standard bitmap, the type of
// any other image. A save that succeeds leaves no reason behind.
TEST_F(SaveTarget, AFormatThatCannotTakeTheImageSaysWhatItLacks) {
    struct Case {
        FREE_IMAGE_TYPE type;
        int bpp;
        const char* name;
        const char* reason;
    };
    for (const Case& c :
         {Case{FIT_FLOAT, 32, "depth.png", "PNG cannot store 32-bit float images"},
          Case{FIT_RGB16, 48, "scan.gif", "GIF cannot store 16 bits a channel RGB images"},
          Case{FIT_RGBAF, 128, "light.jpg", "JPEG cannot store float RGBA images"},
          Case{FIT_BITMAP, 1, "mask.hdr", "HDR cannot store 1-bit images"}}) {
        SCOPED_TRACE(c.name);
        // Replacing releases the image of the round before. The depths agree with the types: three
        // channels of 16 bits make 48, four of 32 make 128.
        ASSERT_TRUE(holder.ReplaceImage(FreeImage_AllocateT(c.type, 4, 3, c.bpp)));
        EXPECT_FALSE(holder.SaveToFile(folder.Path(c.name)));
        EXPECT_EQ(holder.LastSaveError(), c.reason);
        // TIFF takes all four images, so this save succeeds and must wipe the reason just checked.
        // It writes the same file each round, hence the single entry at the end.
        EXPECT_TRUE(holder.SaveToFile(folder.Path("any.tif")));
        EXPECT_EQ(holder.LastSaveError(), "");
    }
    EXPECT_EQ(Entries(folder.Root()), QStringList{"any.tif"});
}

TEST_F(SaveTarget, AnEmptyHolderSavesNothing) {
    // With no image CanSave is false even for BMP, and the reason given concerns the image, not
    // the name.
    holder.Clear();
    EXPECT_FALSE(holder.CanSave(FIF_BMP));
    EXPECT_FALSE(holder.SaveToFile(folder.Path("picture.bmp")));
    EXPECT_EQ(holder.LastSaveError(), "There is no image to save");
    EXPECT_TRUE(Entries(folder.Root()).isEmpty());
}

} // namespace

namespace {

// What the process writes to its standard error while alive.
class StderrCapture {
public:
    StderrCapture() : FSaved(::dup(2)) {
        std::FILE* file = std::tmpfile();
        FFile = file;
        std::fflush(stderr);
        ::dup2(::fileno(file), 2);
    }
    ~StderrCapture() { Stop(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Stop() {
        // A descriptor of -1 marks a finished capture, so a later call, such as the destructor's,
        // returns the kept text without closing anything again.
        if (FSaved >= 0) {
            std::fflush(stderr);
            ::dup2(FSaved, 2);
            ::close(FSaved);
            FSaved = -1;
            // Descriptor 2 shared the file's position, which now stands behind the last byte
            // written; reading has to start from the front.
            std::rewind(FFile);
            for (int c; (c = std::fgetc(FFile)) != EOF;) {
                FText += static_cast<char>(c);
            }
            std::fclose(FFile);
        }
        return FText;
    }

private:
    int FSaved;
    std::FILE* FFile = nullptr;
    std::string FText;
};

// Global because a Qt message handler is a plain function pointer and cannot carry state.
QStringList LoggedMessages;

void KeepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    LoggedMessages.append(QString::fromLatin1(context.category) + ": " + message);
}

} // namespace

// libtiff complains about every EXIF tag FreeImage writes; none of it is for the user.
TEST_F(SaveTarget, WhatTheLibrariesSayGoesToTheLogNotTheTerminal) {
    // A date, as cameras and scanners write it.
    for (const auto& [model, key, id] :
         {std::tuple{FIMD_EXIF_MAIN, "DateTime", WORD{0x0132}},
          std::tuple{FIMD_EXIF_EXIF, "DateTimeOriginal", WORD{0x9003}}}) {
        FITAG* tag = FreeImage_CreateTag();
        const char value[] = "2020:01:02 03:04:05";
        FreeImage_SetTagKey(tag, key);
        FreeImage_SetTagID(tag, id);
        FreeImage_SetTagType(tag, FIDT_ASCII);
        // The text has 19 characters and sizeof counts the closing zero, giving the 20 bytes EXIF
        // wants for a date. Type, count and length are set before the value because FreeImage uses
        // them to copy it.
        FreeImage_SetTagCount(tag, sizeof value);
        FreeImage_SetTagLength(tag, sizeof value);
        FreeImage_SetTagValue(tag, value);
        FreeImage_SetMetadata(model, holder.Image(), key, tag);
        // FreeImage_SetMetadata stores a copy in the image, so this tag is still ours to delete.
        FreeImage_DeleteTag(tag);
    }
    LoggedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
    QLoggingCategory::setFilterRules(QStringLiteral("pixmeld.freeimage.debug=true"));
    // Starts after the handler and the filter rule are in place: debug output of the category must
    // already be on and go to the list.
    StderrCapture capture;

    const bool saved = holder.SaveToFile(folder.Path("picture.tif"));
    const std::string printed = capture.Stop();
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    EXPECT_TRUE(saved);
    EXPECT_EQ(printed, "");
    // KeepMessage puts the category and a colon in front, so this finds messages of
    // pixmeld.freeimage that begin with TIFF.
    EXPECT_FALSE(LoggedMessages.filter(QStringLiteral("pixmeld.freeimage: TIFF")).isEmpty())
        << LoggedMessages.join(u'\n').toStdString();
}
