#include "BusyWork.h"

#include "BusyBox.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace {

// Quicker work ends before anything shows.
constexpr int BoxDelayMs = 500;

} // namespace

bool RunBusyWork(QWidget* parent, const QString& title, const QString& label,
                 const std::function<void()>& work, const std::function<void()>& cancel) {
    QEventLoop loop;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        // Whichever loop runs then ends; a quit that finds none is dropped with the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &loop, &QEventLoop::quit);
    later.start(BoxDelayMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    bool cancelled = false;
    if (!done) {
        TBusyBox box(parent, title, label, static_cast<bool>(cancel));
        QObject::connect(&box, &TBusyBox::cancelled, [&] {
            cancelled = true;
            cancel();
        });
        // The box takes the input now: a plain arrow over it, with a sign of work.
        QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
        box.show();
        // The box is window-modal: only it takes the user's input.
        while (!done) {
            loop.exec(cancel ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        }
    }
    QGuiApplication::restoreOverrideCursor();
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
    return cancelled;
}
