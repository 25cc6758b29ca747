#pragma once

#include <QApplication>
#include <exception>
#include <utility>

// The application object. An exception that escapes an event handler is reported in a
// message box and the program goes on, instead of ending it.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the error's message in a modal box: the what() of a standard exception, else
    // "Unknown error". An error that comes while such a box is open goes to stderr.
    static void HandleException(std::exception_ptr error = std::current_exception());
};

// Wraps f, which takes no arguments, so that what it throws is reported by
// TApplication::HandleException and goes no further. Qt's own code, a menu's or a signal's,
// must never be unwound by an exception, so whatever is connected to a signal is wrapped.
template <class F> auto Guarded(F f) {
    return [f = std::move(f)]() {
        try {
            f();
        } catch (...) {
            TApplication::HandleException();
        }
    };
}
