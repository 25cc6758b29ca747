#include "Application.h"

#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    // Test discovery runs the binary without the test environment: stay headless anyway.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The program's own application object: what escapes a handler is reported as it is there.
    TApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
