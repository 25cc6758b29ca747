#include "AppTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

ModalScript::ModalScript(std::vector<Step> steps) : FSteps(steps.begin(), steps.end()) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
}

void ModalScript::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == FLast) {
        return;
    }
    FLast = modal;
    if (FSteps.empty()) {
        ++FUnexpected;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->done(QDialog::Rejected); });
        }
        return;
    }
    Step step = std::move(FSteps.front());
    FSteps.pop_front();
    // Out of this timer's call, so that polling goes on inside any loop the step opens.
    QTimer::singleShot(0, modal, [step, modal] { step(modal); });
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
    if (!QTest::qWaitFor([&] { return loaded || model->rowCount(view->rootIndex()) > 0; }, 3000)) {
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
