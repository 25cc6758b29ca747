#pragma once

#include <QString>

#include <functional>

class QWidget;

// Runs work on a thread of its own and returns when it is done, while the event loop goes
// on meanwhile for everything but the user's input, which waits until then: the window
// repaints and answers the window system, and no command can start in the middle of
// another. Work that takes longer than a second shows a progress dialog over parent with
// label. Whatever work throws is thrown again here.
//
// work must touch no widget; what it reads must not change until it returns.
void RunBusyWork(QWidget* parent, const QString& label, const std::function<void()>& work);
