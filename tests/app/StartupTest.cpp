#include "Startup.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct TPrintsCase {
    const char* label;
    std::vector<const char*> arguments; // after the program's name
    bool prints;
};

void PrintTo(const TPrintsCase& c, std::ostream* os) {
    *os << c.label;
}

class OnlyPrintsTest : public testing::TestWithParam<TPrintsCase> {};

// What main reads before there is an application, to tell whether a display is needed: only
// the help and the version, as the program's own parser reads them once Qt has taken its
// options out. Told wrongly, the program would show its window where nobody sees it.
TEST_P(OnlyPrintsTest, TellsTheHelpAndTheVersionFromAllElse) {
    std::vector<const char*> argv{"pixmeld-demo"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(TCommandLine::OnlyPrints(static_cast<int>(argv.size()), argv.data()),
              GetParam().prints);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, OnlyPrintsTest,
    testing::Values(TPrintsCase{"nothing", {}, false}, TPrintsCase{"a file", {"a.png"}, false},
                    TPrintsCase{"files", {"a.png", "b.png"}, false},
                    TPrintsCase{"help", {"--help"}, true}, TPrintsCase{"short help", {"-h"}, true},
                    TPrintsCase{"help with Qt options", {"--help-all"}, true},
                    TPrintsCase{"version", {"--version"}, true},
                    TPrintsCase{"short version", {"-v"}, true},
                    TPrintsCase{"help after a file", {"a.png", "--help"}, true},
                    // Qt's options are one word each: -reverse holds no -v.
                    TPrintsCase{"Qt option", {"-reverse"}, false},
                    TPrintsCase{"Qt option with a value", {"-platform", "xcb"}, false},
                    TPrintsCase{"version beside Qt option", {"-platform", "xcb", "-v"}, true},
                    // After "--" every argument is a file, one named --help among them.
                    TPrintsCase{"file named as the option", {"--", "--help"}, false},
                    TPrintsCase{"unknown option", {"--bogus"}, false}),
    [](const auto& info) {
        std::string name = info.param.label;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

} // namespace
