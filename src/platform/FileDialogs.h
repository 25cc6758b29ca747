#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>

class QWidget;

// The classic common-dialog options, by their classic names.
enum TOpenOption : unsigned {
    ofReadOnly = 0x1,
    ofOverwritePrompt = 0x2,    // ask before a chosen file that exists is replaced
    ofHideReadOnly = 0x4,       // Qt's dialog has no read-only box to hide
    ofExtensionDifferent = 0x8, // set by Execute when the chosen extension is not DefaultExt
    ofPathMustExist = 0x10,     // the chosen file's folder must exist
    ofFileMustExist = 0x20,     // the chosen file must exist
    ofEnableSizing = 0x40,      // Qt's dialog can always be resized
};
Q_DECLARE_FLAGS(TOpenOptions, TOpenOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenOptions)

// Turns a filter string of (description, pattern) pairs, "desc|*.a;*.b|desc|*.c", into
// Qt name filters, "desc (*.a *.b)", one per complete pair. A trailing description
// without a pattern makes no entry.
QStringList ToNameFilters(const std::string& filter);

// A file dialog to choose one file to open. Execute shows Qt's own dialog (never the
// desktop's, so that it looks and behaves the same everywhere).
class TOpenDialog : public QObject {
    Q_OBJECT

public:
    explicit TOpenDialog(QWidget* owner = nullptr);
    ~TOpenDialog() override;

    // Modal; true when the user confirmed a file, which FileName then holds.
    bool Execute();

    QString FileName() const { return FFileName; }
    void SetFileName(const QString& value) { FFileName = value; }
    // The folder the dialog starts in, unless FileName names one.
    QString InitialDir() const { return FInitialDir; }
    void SetInitialDir(const QString& value) { FInitialDir = value; }
    std::string Filter() const { return FFilter; }
    void SetFilter(const std::string& value) { FFilter = value; }
    QString Title() const { return FTitle; }
    void SetTitle(const QString& value) { FTitle = value; }
    // Without the dot; added to a chosen name that has no extension. In a save dialog, once
    // the user chooses a type in the list, that type's extension is added instead.
    QString DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const QString& value) { FDefaultExt = value; }
    TOpenOptions Options() const { return FOptions; }
    void SetOptions(TOpenOptions value) { FOptions = value; }

protected:
    virtual bool IsSaveDialog() const { return false; }

private:
    QString FFileName;
    QString FInitialDir;
    std::string FFilter;
    QString FTitle;
    QString FDefaultExt;
    TOpenOptions FOptions = TOpenOptions(ofHideReadOnly) | ofEnableSizing;
};

// A file dialog to choose the name of a file to write.
class TSaveDialog : public TOpenDialog {
    Q_OBJECT

public:
    explicit TSaveDialog(QWidget* owner = nullptr);

protected:
    bool IsSaveDialog() const override { return true; }
};
