#include "FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Qt's dialog accepts a name in a folder that does not exist; this one can refuse it.
class TFileDialog : public QFileDialog {
public:
    TFileDialog(QWidget* parent, bool pathMustExist)
        : QFileDialog(parent), FPathMustExist(pathMustExist) {}

    void accept() override {
        const QStringList files = selectedFiles();
        if (FPathMustExist && !files.isEmpty()) {
            const QFileInfo chosen(files.first());
            if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("%1\nPath not found.\nPlease verify the correct path "
                                        "was given.")
                                         .arg(QDir::toNativeSeparators(chosen.absolutePath())));
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    bool FPathMustExist;
};

// One (description, patterns) pair of a filter string.
struct TFilterEntry {
    QString description;
    QStringList patterns;

    QString NameFilter() const {
        return description + QLatin1String(" (") + patterns.join(u' ') + u')';
    }
    // The extension of the first pattern when it names a plain one, "*.png"; else none.
    QString Extension() const {
        if (patterns.isEmpty() || !patterns.first().startsWith(QLatin1String("*."))) {
            return {};
        }
        const QString extension = patterns.first().mid(2);
        for (const QChar c : extension) {
            if (c == u'*' || c == u'?' || c == u'[' || c == u'.') {
                return {};
            }
        }
        return extension;
    }
};

QList<TFilterEntry> FilterEntries(const std::string& filter) {
    const QStringList fields = QString::fromLocal8Bit(filter).split(u'|');
    QList<TFilterEntry> entries;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        entries.append({fields[i], fields[i + 1].split(u';', Qt::SkipEmptyParts)});
    }
    return entries;
}

} // namespace

QStringList ToNameFilters(const std::string& filter) {
    QStringList result;
    for (const TFilterEntry& entry : FilterEntries(filter)) {
        result.append(entry.NameFilter());
    }
    return result;
}

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner) {}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute() {
    TFileDialog dialog(qobject_cast<QWidget*>(parent()), FOptions.testFlag(ofPathMustExist));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The entries then read exactly as the descriptions; the patterns still filter.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !FOptions.testFlag(ofOverwritePrompt));
    dialog.setAcceptMode(IsSaveDialog() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(FOptions.testFlag(ofFileMustExist) ? QFileDialog::ExistingFile
                                                          : QFileDialog::AnyFile);
    dialog.setWindowTitle(FTitle);
    dialog.setDefaultSuffix(FDefaultExt);
    dialog.setNameFilters(ToNameFilters(FFilter));
    if (IsSaveDialog()) {
        // As the platforms' own dialogs do: a name typed without an extension takes the one
        // of the type chosen in the list.
        const QList<TFilterEntry> entries = FilterEntries(FFilter);
        connect(&dialog, &QFileDialog::filterSelected, &dialog,
                [this, &dialog, entries](const QString& chosen) {
                    for (const TFilterEntry& entry : entries) {
                        // With the details hidden, the dialog names an entry by its description.
                        if (chosen == entry.NameFilter() || chosen == entry.description.trimmed()) {
                            const QString extension = entry.Extension();
                            dialog.setDefaultSuffix(extension.isEmpty() ? FDefaultExt : extension);
                            return;
                        }
                    }
                });
    }
    if (!FInitialDir.isEmpty()) {
        dialog.setDirectory(FInitialDir);
    }
    if (!FFileName.isEmpty()) {
        dialog.selectFile(FFileName);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return false;
    }
    FFileName = files.first();
    const bool differs = !FDefaultExt.isEmpty() && QFileInfo(FFileName).suffix().compare(
                                                       FDefaultExt, Qt::CaseInsensitive) != 0;
    FOptions.setFlag(ofExtensionDifferent, differs);
    return true;
}

TSaveDialog::TSaveDialog(QWidget* owner) : TOpenDialog(owner) {}
