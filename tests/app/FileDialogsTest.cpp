#include "FileDialogs.h"
#include "AppTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct FilterCase {
    const char* label;
    std::string filter;
    QStringList expected;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.label;
}

void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList Entries(QFileDialog* dialog) {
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
    for (const char* name : {"a.jpg", "b.jpeg", "E.JPG", "c.png", "d.txt"}) {
        Touch(Path(QString::fromLatin1(name)));
    }
    TOpenDialog od;
    od.SetTitle(QStringLiteral("Open File..."));
    od.SetFilter("Pictures(*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable|*.png");
    od.SetFileName(Path(QStringLiteral("start")));

    QString title;
    QStringList entries, pictures, portable;
    ModalScript script({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        entries = Entries(dialog);
        pictures = ListedFiles(dialog);
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        portable = ListedFiles(dialog);
        TypeIntoFileDialog(QStringLiteral("c.png"))(modal);
    }});
    ASSERT_TRUE(od.Execute());

    EXPECT_TRUE(script.Done());
    EXPECT_EQ(title, QStringLiteral("Open File..."));
    EXPECT_EQ(entries, (QStringList{"Pictures(*.jpg;*.jpeg)", "Portable"}));
    EXPECT_EQ(pictures,
              (QStringList{"E.JPG", "a.jpg", "b.jpeg"})); // any case, as cameras name them
    EXPECT_EQ(portable, QStringList{"c.png"});
    EXPECT_EQ(od.FileName(), Path(QStringLiteral("c.png")));
}

TEST_F(FileDialogTest, CancelKeepsTheFileName) {
    TOpenDialog od;
    od.SetFileName(Path(QStringLiteral("before.bmp")));
    ModalScript script({PressEscape()});
    EXPECT_FALSE(od.Execute());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(od.FileName(), Path(QStringLiteral("before.bmp")));
}

struct SaveCase {
    const char* label;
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
    std::vector<ModalScript::Step> steps{TypeIntoFileDialog(Path(c.typed))};
    if (c.promptAnswer != 0) {
        steps.push_back(AnswerMessageBox(&prompt, c.promptAnswer));
    }
    if (!c.confirmed) {
        steps.push_back(PressEscape()); // the file dialog, still open
    }
    ModalScript script(steps);

    EXPECT_EQ(sd.Execute(), c.confirmed);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.Unexpected(), 0);
    EXPECT_EQ(prompt.isEmpty(), c.promptAnswer == 0) << prompt.toStdString();
    if (c.confirmed) {
        EXPECT_EQ(sd.FileName(), Path(c.chosen));
        EXPECT_EQ(sd.Options().testFlag(ofExtensionDifferent), c.extensionDifferent);
    } else {
        EXPECT_EQ(sd.FileName(), Path(QStringLiteral("start")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveDialogTest,
    testing::Values(
        SaveCase{"default extension added", "picture", false, 0, true, "picture.bmp", false},
        SaveCase{"other extension kept", "picture.png", false, 0, true, "picture.png", true},
        SaveCase{"replace confirmed", "old.bmp", true, QMessageBox::Yes, true, "old.bmp", false},
        SaveCase{"replace refused", "old.bmp", true, QMessageBox::No, false, "", false},
        SaveCase{"missing folder", "missing/picture.bmp", false, QMessageBox::Ok, false, "",
                 false}));
