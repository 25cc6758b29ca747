/*
 * Checks how filter strings become Qt name filters, and drives the open and save dialogs as a user
 * would. Execute blocks until its dialog closes, so each test builds a ModalScript first, whose
 * steps then run inside the dialog's event loop. The steps type names, choose types and answer
 * prompts, and record what they see in the test's locals. What Execute returned, the file name
 * left in the dialog object and the recorded values are compared afterwards. Files live in a
 * temporary folder made anew for each test.
 */
#include "FileDialogs.h"
#include "AppTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The filter alternates descriptions and patterns, split by bars; expected holds one Qt filter for
// each complete pair.
struct FilterCase {
    const char* label;
    std::string filter;
    QStringList expected;
};

// Found by GoogleTest through the argument's type. The cases are only numbered, so the label is
// what tells a failing one apart.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.label;
}

// The file is closed when this returns, so a dialog opened next can list it. A failed open ends
// only this function, not the calling test.
void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList Entries(QFileDialog* dialog) {
    // The object name belongs to Qt's own file dialog; a native one has no such child. The list
    // then stays empty and the comparison in the test fails.
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QStringList items;
    for (int i = 0; combo != nullptr && i < combo->count(); ++i) {
        items.append(combo->itemText(i));
    }
    return items;
}

} // namespace

class NameFiltersTest : public testing::TestWithParam<FilterCase> {};

TEST_P(NameFiltersTest, OneEntryPerDescriptionAndPattern) {
    EXPECT_EQ(ToNameFilters(GetParam().filter), GetParam().expected);
}

// The patterns follow the description in brackets, parted by spaces: "Example Format (AB)|*.ab"
// gives "Example Format (AB) (*.ab)", even though the description ends in brackets already. A
// trailing bar adds no entry, and a description with no pattern is dropped.
INSTANTIATE_TEST_SUITE_P(
    Filters, NameFiltersTest,
    testing::Values(
        FilterCase{
            "open",
            "All supported formats|*.;*.;*.bmp;*.jpg|JPEG(*.jpg;*.jpe)|*.jpg;*.jpe",
            {"All supported formats (*. *. *.bmp *.jpg)", "JPEG(*.jpg;*.jpe) (*.jpg *.jpe)"}},
        FilterCase{"save with trailing bar",
                   "Example Format (AB)|*.ab|Example Format (ABC)|*.abc|",
                   {"Example Format (AB) (*.ab)", "Example Format (ABC) (*.abc)"}},
        FilterCase{"description without pattern", "Lonely", {}}, FilterCase{"empty", "", {}}));

class FileDialogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

// The entries read as the descriptions, and the chosen entry's patterns filter the listing.
TEST_F(FileDialogTest, OpenListsWhatTheChosenEntryMatches) {
    // Three names match the first entry, one of them in capitals, one matches the second, and
    // d.txt matches neither, so it must not show up in either listing.
    for (const char* name : {"a.jpg", "b.jpeg", "E.JPG", "c.png", "d.txt"}) {
        Touch(Path(QString::fromLatin1(name)));
    }
    TOpenDialog od;
    od.SetTitle(QStringLiteral("Open File..."));
    od.SetFilter("Pictures(*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable|*.png");
    // No file of this name exists; its path is what brings the dialog to the test's folder, as no
    // initial folder is set.
    od.SetFileName(Path(QStringLiteral("start")));

    QString title;
    QStringList entries, pictures, portable;
    ModalScript script({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        entries = Entries(dialog);
        pictures = ListedFiles(dialog);
        // nameFilters holds the full filters with their patterns, while the list shows the
        // descriptions alone, so the entry is picked by position.
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        portable = ListedFiles(dialog);
        TypeIntoFileDialog(QStringLiteral("c.png"))(modal);
    }});
    ASSERT_TRUE(od.Execute());

    EXPECT_TRUE(script.Done());
    EXPECT_EQ(title, QStringLiteral("Open File..."));
    EXPECT_EQ(entries, (QStringList{"Pictures(*.jpg;*.jpeg)", "Portable"}));
    // ListedFiles sorts by character code, which puts the capital E before the small letters.
    EXPECT_EQ(pictures,
              (QStringList{"E.JPG", "a.jpg", "b.jpeg"})); // any case, as cameras name them
    EXPECT_EQ(portable, QStringList{"c.png"});
    EXPECT_EQ(od.FileName(), Path(QStringLiteral("c.png")));
}

// Only a save dialog gives a typed name the chosen type's extension: the file to open is
// the one typed.
TEST_F(FileDialogTest, OpenTakesTheTypedNameAsItIs) {
    // The name has no extension on purpose: had the chosen type added one, the result would be
    // notes.png, which is not there.
    Touch(Path(QStringLiteral("notes")));
    TOpenDialog od;
    od.SetFilter("Pictures|*.jpg|Portable|*.png");
    od.SetInitialDir(dir.path());
    ModalScript script({[](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        ChooseFileType(dialog, QStringLiteral("Portable"));
        TypeIntoFileDialog(QStringLiteral("notes"))(modal);
    }});
    ASSERT_TRUE(od.Execute());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(od.FileName(), Path(QStringLiteral("notes")));
}

// The dialog starts in InitialDir, unless FileName names a folder of its own.
TEST_F(FileDialogTest, StartsInTheInitialFolderUnlessTheFileNameHasOne) {
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    struct Case {
        QString fileName;
        QString folder;
        QString shownName;
    };
    // No name and a bare name both start in the initial folder; a full path wins over it, and only
    // its last part is put in the name field.
    for (const Case& c : {Case{QString(), dir.path(), QString()},
                          Case{QStringLiteral("proposed"), dir.path(), QStringLiteral("proposed")},
                          Case{other.filePath(QStringLiteral("elsewhere.bmp")), other.path(),
                               QStringLiteral("elsewhere.bmp")}}) {
        SCOPED_TRACE(c.fileName.toStdString());
        TSaveDialog sd;
        sd.SetInitialDir(dir.path());
        sd.SetFileName(c.fileName);
        QString folder, shownName;
        ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            folder = dialog->directory().absolutePath();
            shownName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            // Closing the dialog lets Execute return, with false as nothing was chosen.
            QTest::keyClick(modal, Qt::Key_Escape);
        }});
        EXPECT_FALSE(sd.Execute());
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(shownName, c.shownName);
    }
}

TEST_F(FileDialogTest, CancelKeepsTheFileName) {
    TOpenDialog od;
    od.SetFileName(Path(QStringLiteral("before.bmp")));
    ModalScript script({PressEscape()});
    EXPECT_FALSE(od.Execute());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(od.FileName(), Path(QStringLiteral("before.bmp")));
}

// One run of the save dialog. When confirmed is false, chosen and extensionDifferent are not
// looked at, and the name set beforehand must still be there.
struct SaveCase {
    const char* label;
    QStringList chosenTypes; // the entries chosen in the list first, in order
    QString typed;
    bool exists;      // the typed file is there before
    int promptAnswer; // button for the prompt that comes, or 0 for none
    bool confirmed;   // what Execute returns
    QString chosen;   // the file name then, relative to the folder
    bool extensionDifferent;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.label;
}

class SaveDialogTest : public FileDialogTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveDialogTest, ChoosesANameToWrite) {
    const SaveCase& c = GetParam();
    if (c.exists) {
        Touch(Path(c.typed));
    }
    TSaveDialog sd;
    sd.SetFilter("Windows or OS/2 Bitmap (BMP)|*.bmp|Portable Network Graphics (PNG)|*.png|");
    sd.SetDefaultExt(QStringLiteral("bmp"));
    sd.SetOptions(TOpenOptions(ofOverwritePrompt) | ofHideReadOnly | ofPathMustExist |
                  ofEnableSizing);
    sd.SetFileName(Path(QStringLiteral("start")));

    QString prompt;
    // Types are chosen before the name is typed, because Return in the name field accepts the
    // dialog. The path is absolute, so the result does not hang on the current folder.
    std::vector<ModalScript::Step> steps{[&](QWidget* modal) {
        for (const QString& type : c.chosenTypes) {
            ChooseFileType(qobject_cast<QFileDialog*>(modal), type);
        }
        TypeIntoFileDialog(Path(c.typed))(modal);
    }};
    // Steps are used up in the order windows need them: the file dialog, then its prompt, then the
    // file dialog again once the prompt has closed.
    if (c.promptAnswer != 0) {
        steps.push_back(AnswerMessageBox(&prompt, c.promptAnswer));
    }
    // Refusing the prompt leaves the file dialog open, and without this step Execute would not
    // return.
    if (!c.confirmed) {
        steps.push_back(PressEscape()); // the file dialog, still open
    }
    ModalScript script(steps);

    EXPECT_EQ(sd.Execute(), c.confirmed);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.Unexpected(), 0);
    // The text is recorded only when a prompt was answered, so an empty one means that no prompt
    // came.
    EXPECT_EQ(prompt.isEmpty(), c.promptAnswer == 0) << prompt.toStdString();
    if (c.confirmed) {
        EXPECT_EQ(sd.FileName(), Path(c.chosen));
        EXPECT_EQ(sd.Options().testFlag(ofExtensionDifferent), c.extensionDifferent);
    } else {
        EXPECT_EQ(sd.FileName(), Path(QStringLiteral("start")));
    }
}

// The default extension is bmp, and the flag tells whether the final name's extension differs from
// it. "picture" becomes picture.bmp with the flag off, but picture.png with it on once PNG is
// chosen; picture.gif keeps its own extension. Choosing PNG and then BMP again gives picture.bmp,
// so the current entry counts, not that one was chosen.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveDialogTest,
    testing::Values(
        SaveCase{"default extension added", {}, "picture", false, 0, true, "picture.bmp", false},
        SaveCase{"other extension kept", {}, "picture.png", false, 0, true, "picture.png", true},
        SaveCase{"chosen type's extension added",
                 {"Portable Network Graphics (PNG)"},
                 "picture",
                 false,
                 0,
                 true,
                 "picture.png",
                 true},
        SaveCase{"typed extension kept over the chosen type",
                 {"Portable Network Graphics (PNG)"},
                 "picture.gif",
                 false,
                 0,
                 true,
                 "picture.gif",
                 true},
        SaveCase{"first type chosen back",
                 {"Portable Network Graphics (PNG)", "Windows or OS/2 Bitmap (BMP)"},
                 "picture",
                 false,
                 0,
                 true,
                 "picture.bmp",
                 false},
        SaveCase{
            "replace confirmed", {}, "old.bmp", true, QMessageBox::Yes, true, "old.bmp", false},
        SaveCase{"replace refused", {}, "old.bmp", true, QMessageBox::No, false, "", false},
        SaveCase{"missing folder",
                 {},
                 "missing/picture.bmp",
                 false,
                 QMessageBox::Ok,
                 false,
                 "",
                 false}));
