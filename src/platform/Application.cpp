/*
 * Stops exceptions at the point where Qt delivers events and shows them to the user. notify passes
 * what a handler threw to HandleException, which rethrows it to get at its message, then opens a
 * box or, while one is open, prints to stderr.
 */
#include "Application.h"

#include <QMessageBox>
#include <QScopeGuard>
#include <QWidget>
#include <cstdio>

namespace {

// Whether an error box is open: one on top of another would pile up without end when
// the error comes back on every repaint.
bool ShowingError = false;

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return false;
    }
}

void TApplication::HandleException(std::exception_ptr error) {
    if (!error) {
        return;
    }
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    if (ShowingError) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    ShowingError = true;
    // The box runs its own event loop, so a failing repaint can come back here through notify
    // before critical returns. The guard clears the flag however this scope is left.
    const auto done = qScopeGuard([] { ShowingError = false; });
    QWidget* window = QApplication::activeWindow();
    const QString title = window != nullptr && !window->windowTitle().isEmpty()
                              ? window->windowTitle()
                              : QGuiApplication::applicationDisplayName();
    QMessageBox::critical(window, title, message);
}
