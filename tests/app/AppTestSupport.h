#pragma once

#include "WriteImage.h"

#include <FreeImage.h>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <ostream>
#include <vector>

class QFileDialog;

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Answers the modal windows that open, one step each, in order, from inside their own
// event loops, as a person at the screen would. A modal window that opens when no step
// is left is counted and closed, so that a wrong one never hangs the test.
class ModalScript {
public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalScript(std::vector<Step> steps);

    bool Done() const { return FSteps.empty(); }
    int Unexpected() const { return FUnexpected; }

private:
    void Poll();

    std::deque<Step> FSteps;
    QPointer<QWidget> FLast;
    int FUnexpected = 0;
    QTimer FTimer;
};

// Steps for a ModalScript.
ModalScript::Step TypeIntoFileDialog(const QString& name); // types the name, presses Enter
ModalScript::Step PressEscape();
// Records the box's text in *text and clicks its button of the given role.
ModalScript::Step AnswerMessageBox(QString* text, int standardButton);

// The file names a file dialog lists in its folder, once the listing is complete.
QStringList ListedFiles(QFileDialog* dialog);
