/*
 * Shows a window-modal box with a moving bar while work goes on, and turns each way of dismissing
 * it into one request to cancel. The button, reject and closeEvent all lead to Cancel, which emits
 * cancelled() at most once; the box itself stays open until its owner takes it down.
 */
#include "BusyBox.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TBusyBox::TBusyBox(QWidget* parent, const QString& title, const QString& label, bool cancellable)
    : QDialog(parent) {
    setObjectName(QStringLiteral("BusyBox"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    FLabel = new QLabel(label, this);
    FLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(FLabel);
    FBar = new QProgressBar(this);
    // No range: the bar moves to show the work goes on.
    FBar->setRange(0, 0);
    FBar->setTextVisible(false);
    FBar->setMinimumWidth(30 * fontMetrics().averageCharWidth());
    layout->addWidget(FBar);
    if (cancellable) {
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        FCancel = buttons->button(QDialogButtonBox::Cancel);
        connect(FCancel, &QPushButton::clicked, this, [this] { Cancel(); });
        layout->addWidget(buttons);
    }
    // The box follows its layout's size hint, so it refits when the label's text changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TBusyBox::reject() {
    // The box goes when the work has stopped, never before.
    Cancel();
}

void TBusyBox::closeEvent(QCloseEvent* event) {
    event->ignore();
    Cancel();
}

// Without a Cancel button FCancel is null, and Escape or closing the window does nothing.
void TBusyBox::Cancel() {
    if (FCancel == nullptr || FCancelled) {
        return;
    }
    FCancelled = true;
    FCancel->setEnabled(false);
    FLabel->setText(tr("Cancelling\u2026"));
    Q_EMIT cancelled();
}
