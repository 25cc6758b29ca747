#include "BusyWork.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>

#include <exception>
#include <memory>
#include <thread>

void RunBusyWork(QWidget* parent, const QString& label, const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    std::unique_ptr<QProgressDialog> progress;
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&] {
        progress = std::make_unique<QProgressDialog>(label, QString(), 0, 0, parent);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->show();
    });
    later.start(1000);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QGuiApplication::restoreOverrideCursor();
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
}
