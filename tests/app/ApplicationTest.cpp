#include "Application.h"
#include "AppTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// A plain widget whose event handler throws: nothing of it catches. Its events come from
// the event loop, as a posted event, so nothing but the application object stands between
// the handler and the loop. (Not a mouse event: Qt's mouse delivery holds objects whose
// destructors an exception skips, which the leak checker rightly reports.)
class TThrower : public QWidget {
public:
    std::function<void()> Raise;
    int Events = 0;

    // Posts an event to the widget and runs the loop until the widget has had it.
    void Post() {
        const int before = Events;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        EXPECT_TRUE(QTest::qWaitFor([this, before] { return Events > before; }));
    }

protected:
    void customEvent(QEvent* /*event*/) override {
        ++Events;
        Raise();
    }
};

struct Shown {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Records the error box and presses its OK button, after whileOpen has run.
ModalScript::Step Answer(Shown* shown, std::function<void()> whileOpen = {}) {
    return [shown, whileOpen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QAbstractButton* ok = box ? box->button(QMessageBox::Ok) : nullptr;
        if (ok == nullptr) {
            ADD_FAILURE() << "expected a message box with OK, got "
                          << modal->metaObject()->className();
            QTest::keyClick(modal, Qt::Key_Escape);
            return;
        }
        *shown = {box->windowTitle(), box->text(), box->icon()};
        if (whileOpen) {
            whileOpen();
        }
        ok->click();
    };
}

// What the process writes to stderr while this lives.
class StderrCapture {
public:
    StderrCapture() : FFile(std::tmpfile()) {
        std::fflush(stderr);
        FSaved = dup(STDERR_FILENO);
        dup2(fileno(FFile), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
        std::fclose(FFile);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() const {
        std::fflush(stderr);
        std::ifstream in("/proc/self/fd/" + std::to_string(fileno(FFile)), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::FILE* FFile;
    int FSaved = -1;
};

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(qobject_cast<TApplication*>(QCoreApplication::instance()), nullptr);
        thrower.setWindowTitle(QStringLiteral("Thrower"));
        thrower.resize(120, 80);
        thrower.show();
        Activate();
    }
    void Activate() {
        thrower.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&thrower));
    }

    TThrower thrower;
};

struct ErrorCase {
    const char* name;
    std::function<void()> raise;
    QString text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapedErrorTest : public ApplicationTest, public testing::WithParamInterface<ErrorCase> {};

// Each error shows one box titled by the active window; after it, events arrive as before.
TEST_P(EscapedErrorTest, IsShownInABoxAndTheProgramGoesOn) {
    thrower.Raise = GetParam().raise;
    Shown first, second;
    ModalScript script({Answer(&first), Answer(&second)});

    thrower.Post();
    Activate();
    thrower.Post();

    EXPECT_TRUE(script.Done()) << "a box did not open";
    EXPECT_EQ(script.Unexpected(), 0);
    EXPECT_EQ(thrower.Events, 2);
    for (const Shown* shown : {&first, &second}) {
        EXPECT_EQ(shown->text, GetParam().text);
        EXPECT_EQ(shown->title, QStringLiteral("Thrower"));
        EXPECT_EQ(shown->icon, QMessageBox::Critical);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, EscapedErrorTest,
    testing::Values(ErrorCase{"Standard", [] { throw std::runtime_error("The disk is full"); },
                              QStringLiteral("The disk is full")},
                    ErrorCase{"OutOfMemory", [] { throw std::bad_alloc(); },
                              QStringLiteral("std::bad_alloc")},
                    ErrorCase{"NotStandard", [] { throw 42; }, QStringLiteral("Unknown error")}),
    [](const auto& info) { return std::string(info.param.name); });

// A second box over the first would pile up for an error that comes back on every repaint.
TEST_F(ApplicationTest, AnErrorWhileTheBoxIsOpenGoesToStderr) {
    thrower.Raise = [] {
        throw std::runtime_error("First error");
    };
    Shown shown;
    std::string written;
    ModalScript script({Answer(&shown, [&written] {
        const StderrCapture capture;
        Guarded([] { throw std::runtime_error("Second error"); })();
        written = capture.Text();
    })});

    thrower.Post();

    EXPECT_TRUE(script.Done()) << "no box opened";
    EXPECT_EQ(script.Unexpected(), 0) << "a second box opened";
    EXPECT_EQ(shown.text, QStringLiteral("First error"));
    EXPECT_NE(written.find("Second error\n"), std::string::npos) << written;
}

} // namespace
