// Work done on a thread of its own while the event loop goes on, the user's input waiting
// or taken by a box with Cancel.
#include "BusyWork.h"
#include "BusyBox.h"
#include "PostedInput.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace {

// Far beyond what the loop needs for the few turns the tests wait for, on any machine:
// only a test that would otherwise hang waits this long.
constexpr auto Patience = std::chrono::minutes(1);

class BusyWork : public testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("Command"), &window);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    QPushButton* button = nullptr;
    int clicks = 0;
};

// The work waits for the event loop: only if the loop turns does it end at all.
TEST_F(BusyWork, TheEventLoopGoesOnWhileTheWorkRuns) {
    std::promise<void> turned;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 10) {
            turned.set_value();
        }
    });
    timer.start();
    bool waited = false;
    RunBusyWork(&window, QStringLiteral("Title"), QStringLiteral("Working"), [&] {
        waited = turned.get_future().wait_for(Patience) == std::future_status::ready;
    });
    EXPECT_TRUE(waited);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A click that comes while the work runs waits: the loop turns on without it, and it is
// handled once the work is done. No command starts in the middle of another.
TEST_F(BusyWork, InputToTheWindowWaitsUntilTheWorkIsDone) {
    std::promise<void> turnedAfterClick;
    int ticks = 0;
    int clicksWhileBusy = -1;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (ticks == 1) {
            PostClick(button);
        } else if (ticks == 5) {
            // Four turns of the loop since: a click let through would have been handled.
            clicksWhileBusy = clicks;
            turnedAfterClick.set_value();
        }
    });
    timer.start();
    RunBusyWork(&window, QStringLiteral("Title"), QStringLiteral("Working"),
                [&] { turnedAfterClick.get_future().wait_for(Patience); });
    timer.stop();
    EXPECT_EQ(clicksWhileBusy, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 1) << "the click was lost, not kept until the work was done";
}

enum class TCancelBy { Button, Escape, Close };

class CancelTest : public BusyWork, public testing::WithParamInterface<TCancelBy> {
protected:
    // Calls act on the box once it is shown.
    template <class F> void WhenTheBoxShows(F act) {
        filter = std::make_unique<ShowFilter>([this, act](TBusyBox* shown) {
            box = shown;
            QMetaObject::invokeMethod(
                shown, [shown, act] { act(shown); }, Qt::QueuedConnection);
        });
        qApp->installEventFilter(filter.get());
    }

    struct ShowFilter : QObject {
        explicit ShowFilter(std::function<void(TBusyBox*)> f) : onShow(std::move(f)) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) {
                if (auto* shown = qobject_cast<TBusyBox*>(watched)) {
                    onShow(shown);
                }
            }
            return false;
        }
        std::function<void(TBusyBox*)> onShow;
    };

    std::unique_ptr<ShowFilter> filter;
    QPointer<TBusyBox> box;
};

// Work that goes on shows a window-modal box titled as asked; Cancel, Esc or the title
// bar's close calls cancel once, and the box stays, keeping the window from input, until the
// work has stopped.
TEST_P(CancelTest, TheBoxTakesTheInputAndCancelStopsTheWork) {
    std::promise<void> cancelCalled;
    int cancels = 0;
    bool modal = false;
    QString title;
    bool shownAfterCancel = false;
    WhenTheBoxShows([&](TBusyBox* shown) {
        modal = shown->windowModality() == Qt::WindowModal;
        title = shown->windowTitle();
        // Goes nowhere: the box holds the window.
        PostClick(button);
        switch (GetParam()) {
        case TCancelBy::Button:
            QTest::mouseClick(shown->CancelButton(), Qt::LeftButton);
            break;
        case TCancelBy::Escape:
            QTest::keyClick(shown, Qt::Key_Escape);
            break;
        case TCancelBy::Close:
            shown->close();
            break;
        }
        shownAfterCancel = shown->isVisible();
        // Cancelling again changes nothing.
        QTest::keyClick(shown, Qt::Key_Escape);
    });
    const bool cancelled = RunBusyWork(
        &window, QStringLiteral("Pixmeld Demo"), QStringLiteral("Working"),
        [&] { cancelCalled.get_future().wait_for(Patience); },
        [&] {
            if (++cancels == 1) {
                cancelCalled.set_value();
            }
        });
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(modal);
    EXPECT_EQ(title, QStringLiteral("Pixmeld Demo"));
    EXPECT_TRUE(shownAfterCancel);
    EXPECT_TRUE(box.isNull()) << "the box outlived the work";
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
                         testing::Values(TCancelBy::Button, TCancelBy::Escape, TCancelBy::Close),
                         [](const auto& info) {
                             switch (info.param) {
                             case TCancelBy::Button:
                                 return "Button";
                             case TCancelBy::Escape:
                                 return "Escape";
                             case TCancelBy::Close:
                                 return "Close";
                             }
                             return "";
                         });

TEST_F(BusyWork, WhatTheWorkThrowsIsThrownAgain) {
    EXPECT_THROW(RunBusyWork(&window, QStringLiteral("Title"), QStringLiteral("Working"),
                             [] { throw std::runtime_error("no room"); }),
                 std::runtime_error);
}

} // namespace

int main(int argc, char** argv) {
    // Test discovery runs the binary without the test environment: stay headless anyway.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
