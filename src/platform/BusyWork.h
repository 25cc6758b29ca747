#pragma once

#include <QString>

#include <functional>

class QWidget;

// Runs work on a thread of its own and returns when it is done, while the event loop goes
// on meanwhile: the window repaints and answers the window system, and no command can
// start in the middle of another. The user's input waits at first; work that takes longer
// than a moment then shows a window-modal TBusyBox over parent, titled title, and the box
// takes the input while the window stays blocked. Whatever work throws is thrown again here.
//
// Given cancel, the box has Cancel (and Esc): cancel is called on this thread, once, and
// work must then return promptly; the box stays until it has. Whether the user cancelled is
// returned.
//
// work must touch no widget; what it reads must not change until it returns.
bool RunBusyWork(QWidget* parent, const QString& title, const QString& label,
                 const std::function<void()>& work, const std::function<void()>& cancel = {});
