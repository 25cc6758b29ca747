// Work done on a thread of its own while the event loop goes on for all but user input.
#include "BusyWork.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace {

// The work waits for the event loop: only if the loop turns does it end at all.
TEST(BusyWork, TheEventLoopGoesOnWhileTheWorkRuns) {
    QWidget window;
    window.show();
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
    RunBusyWork(&window, QStringLiteral("Working"), [&] {
        // A minute is far beyond the ten milliseconds the loop needs, on any machine.
        waited = turned.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    });
    EXPECT_TRUE(waited);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyWork, WhatTheWorkThrowsIsThrownAgain) {
    QWidget window;
    EXPECT_THROW(RunBusyWork(&window, QStringLiteral("Working"),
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
