#include "AppTestSupport.h"
#include "FreeBitmapLoader.h"
#include "Pixmeld_Main.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

ModalScript::ModalScript(std::vector<Step> steps) : FSteps(steps.begin(), steps.end()) {
    QApplication::instance()->installEventFilter(this);
}

ModalScript::~ModalScript() {
    QApplication::instance()->removeEventFilter(this);
}

bool ModalScript::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowActivate) ||
        !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::WindowActivate) {
        for (auto it = FWaiting.begin(); it != FWaiting.end(); ++it) {
            if (it->first == widget) {
                Run(widget, std::move(it->second));
                FWaiting.erase(it);
                break;
            }
        }
        return false;
    }
    if (!widget->isWindow() || widget->windowModality() != Qt::ApplicationModal) {
        return false;
    }
    if (event->type() == QEvent::Show) {
        Meet(widget);
    } else if (!FSteps.empty()) {
        // A window met before may be on top again (a file dialog after its prompt), and the
        // next step may be meant for it. Whoever is on top is known once the closing window's
        // own event loop has ended.
        const std::size_t metBefore = FMet.size();
        QTimer::singleShot(0, this, [this, metBefore] { MeetAgain(metBefore); });
    }
    return false;
}

void ModalScript::Meet(QWidget* modal) {
    if (std::find(FMet.begin(), FMet.end(), modal) != FMet.end()) {
        return;
    }
    FMet.emplace_back(modal);
    if (FSteps.empty()) {
        ++FUnexpected;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->done(QDialog::Rejected); });
        }
        return;
    }
    Take(modal);
}

void ModalScript::MeetAgain(std::size_t metBefore) {
    QWidget* modal = QApplication::activeModalWidget();
    const auto end = FMet.begin() + static_cast<std::ptrdiff_t>(metBefore);
    // A window shown since then is new, and its own show took its step.
    if (modal != nullptr && modal->isVisible() && !FSteps.empty() &&
        std::find(FMet.begin(), end, modal) != end) {
        // It has been active before; not every platform hands activation back to it.
        Step step = std::move(FSteps.front());
        FSteps.pop_front();
        Run(modal, std::move(step));
    }
}

void ModalScript::Take(QWidget* modal) {
    Step step = std::move(FSteps.front());
    FSteps.pop_front();
    // A person acts on a new window once it is on screen and has the keyboard.
    if (modal->isActiveWindow()) {
        Run(modal, std::move(step));
    } else {
        FWaiting.emplace_back(modal, std::move(step));
    }
}

void ModalScript::Run(QWidget* modal, Step step) {
    // Once the window's own event loop runs.
    QTimer::singleShot(0, modal, [step = std::move(step), modal] { step(modal); });
}

ModalScript::Step TypeIntoFileDialog(const QString& name) {
    return [name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* edit =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (edit == nullptr) {
            ADD_FAILURE() << "expected a file dialog, got " << modal->metaObject()->className();
            QTest::keyClick(modal, Qt::Key_Escape);
            return;
        }
        // Typed where a person types: the field has the keyboard.
        edit->setFocus();
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

ModalScript::Step PressEscape() {
    return [](QWidget* modal) {
        QTest::keyClick(modal, Qt::Key_Escape);
    };
}

ModalScript::Step AnswerMessageBox(QString* text, int standardButton) {
    return [text, standardButton](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QAbstractButton* button =
            box ? box->button(static_cast<QMessageBox::StandardButton>(standardButton)) : nullptr;
        if (button == nullptr) {
            ADD_FAILURE() << "expected a message box with the asked button, got "
                          << modal->metaObject()->className();
            QTest::keyClick(modal, Qt::Key_Escape);
            return;
        }
        *text = box->text();
        button->click();
    };
}

void ChooseFileType(QFileDialog* dialog, const QString& entry) {
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    const int target = combo != nullptr ? combo->findText(entry) : -1;
    if (target < 0) {
        ADD_FAILURE() << "the file dialog has no type " << entry.toStdString();
        return;
    }
    combo->setFocus();
    // Each key moves one entry.
    for (int step = 0; step < combo->count() && combo->currentIndex() != target; ++step) {
        QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }
    EXPECT_EQ(combo->currentText(), entry);
}

void WaitForOpen(TForm1& window) {
    TFreeBitmapLoader* loader = window.Loader();
    if (!loader->Busy()) {
        return;
    }
    QSignalSpy finished(loader, &TFreeBitmapLoader::finished);
    // Files here take milliseconds; only a load that never ends waits this long.
    if (!finished.wait(120'000)) {
        ADD_FAILURE() << "the open never ended";
    }
}

QStringList ListedFiles(QFileDialog* dialog) {
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (view == nullptr || model == nullptr) {
        ADD_FAILURE() << "the file dialog has no list view";
        return {};
    }
    bool loaded = false;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                     [&loaded] { loaded = true; });
    if (!QTest::qWaitFor([&] { return loaded || model->rowCount(view->rootIndex()) > 0; }, 30000)) {
        ADD_FAILURE() << "the file dialog's listing did not load";
    }
    // Sorting and filtering settle after the load.
    QTest::qWait(50);
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        names.append(model->index(row, 0, root).data().toString());
    }
    names.sort();
    return names;
}
