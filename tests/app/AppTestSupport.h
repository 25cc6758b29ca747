#pragma once

#include "WriteImage.h"

#include <FreeImage.h>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <deque>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

class QFileDialog;

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Answers the modal windows that open, one step each, in order, from inside their own
// event loops, as a person at the screen would: on a window that is shown and active. Each
// modal window is met when it is shown, and again when a window above it closes, whatever
// the machine's speed; nothing is polled.
// A modal window that opens when no step is left is counted and closed, so that a wrong one
// never hangs the test.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalScript(std::vector<Step> steps);
    ~ModalScript() override;

    bool Done() const { return FSteps.empty(); }
    int Unexpected() const { return FUnexpected; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Meet(QWidget* modal);
    void MeetAgain(std::size_t metBefore);
    void Take(QWidget* modal);
    void Run(QWidget* modal, Step step);

    std::deque<Step> FSteps;
    // The windows met so far; a closed one turns null, so a new window at its address
    // counts as new.
    std::vector<QPointer<QWidget>> FMet;
    // Steps taken for windows not active yet.
    std::vector<std::pair<QPointer<QWidget>, Step>> FWaiting;
    int FUnexpected = 0;
};

// Steps for a ModalScript.
ModalScript::Step TypeIntoFileDialog(const QString& name); // types the name, presses Enter
ModalScript::Step PressEscape();
// Records the box's text in *text and clicks its button of the given role.
ModalScript::Step AnswerMessageBox(QString* text, int standardButton);

// Chooses the entry of the file dialog's type list that reads as given, with the arrow
// keys, as a person would.
void ChooseFileType(QFileDialog* dialog, const QString& entry);

// Waits until the file the window is opening is read, if it is opening one.
class TForm1;
void WaitForOpen(TForm1& window);

// The file names a file dialog lists in its folder, once the listing is complete.
QStringList ListedFiles(QFileDialog* dialog);
