#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

// The box shown over a window while work runs that may take seconds: what is being done,
// an indicator that moves while there is no measure of how far it is, and Cancel, which Esc
// and the title bar's close button press too. Unlike QProgressDialog, a cancel does not hide
// the box: it stays, and keeps its window from input, until the work has stopped.
class TBusyBox : public QDialog {
    Q_OBJECT

public:
    // Without cancellable, the box has no Cancel and ignores Esc and close.
    TBusyBox(QWidget* parent, const QString& title, const QString& label, bool cancellable);

    bool WasCancelled() const { return FCancelled; }
    QPushButton* CancelButton() const { return FCancel; }

Q_SIGNALS:
    // Once, at the first cancel.
    void cancelled();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Cancel();

    QLabel* FLabel = nullptr;
    QProgressBar* FBar = nullptr;
    QPushButton* FCancel = nullptr;
    bool FCancelled = false;
};
