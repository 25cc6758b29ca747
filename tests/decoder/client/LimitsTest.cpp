// The caps the program sets on a decoder, on a child of its own.
#include "Limits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TLimitsCase {
    const char* name;
    rlim_t
        inheritedMemory; // hard limits the process has before LimitProcess; RLIM_INFINITY for none
    rlim_t inheritedCpu;
    rlim_t expectedShared; // soft and hard limits after it
    rlim_t expectedAddress;
    rlim_t expectedCpuSoft;
    rlim_t expectedCpuHard;
};

void PrintTo(const TLimitsCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr rlim_t GiB = rlim_t{1} << 30;

class Limits : public testing::TestWithParam<TLimitsCase> {};

// A session may hand down hard limits below the decoder's own (ulimit -v): raising them is
// not allowed, so the lower one applies and the decoder still starts. The program sets
// them on the waiting decoder, as here on a child.
TEST_P(Limits, TakeTheLowerOfTheInheritedAndTheWanted) {
    const TLimitsCase& c = GetParam();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        close(done[1]);
        const rlimit memory{c.inheritedMemory, c.inheritedMemory};
        const rlimit cpu{c.inheritedCpu, c.inheritedCpu};
        const bool set = setrlimit(RLIMIT_AS, &memory) == 0 &&
                         setrlimit(RLIMIT_FSIZE, &memory) == 0 && setrlimit(RLIMIT_CPU, &cpu) == 0;
        char byte = set ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0)
            _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.memoryBytes = 4 * GiB;
    EXPECT_TRUE(LimitProcess(pid, limits.MemoryCaps(), 30, 120));
    rlimit as{}, size{}, time{};
    EXPECT_EQ(prlimit(pid, RLIMIT_AS, nullptr, &as), 0);
    EXPECT_EQ(prlimit(pid, RLIMIT_FSIZE, nullptr, &size), 0);
    EXPECT_EQ(prlimit(pid, RLIMIT_CPU, nullptr, &time), 0);
    close(done[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(as.rlim_cur, c.expectedAddress);
    EXPECT_EQ(as.rlim_max, c.expectedAddress);
    EXPECT_EQ(size.rlim_cur, c.expectedShared);
    EXPECT_EQ(size.rlim_max, c.expectedShared);
    EXPECT_EQ(time.rlim_cur, c.expectedCpuSoft);
    EXPECT_EQ(time.rlim_max, c.expectedCpuHard);
}

// Of a ceiling of 4 GiB, the shared file may grow to 1984 MiB and the address space to the
// other 2112 MiB, which holds the image mapped as well as the decoder's working memory.
constexpr rlim_t MiB = rlim_t{1} << 20;
const TLimitsCase LimitsCases[] = {
    {"NoneInherited", RLIM_INFINITY, RLIM_INFINITY, 1984 * MiB, 2112 * MiB, 30, 120},
    {"LowerInherited", GiB, 20, GiB, GiB, 20, 20},
    {"HigherInherited", 8 * GiB, 600, 1984 * MiB, 2112 * MiB, 30, 120},
    {"CpuBetweenTheSoftAndTheHardCap", 8 * GiB, 60, 1984 * MiB, 2112 * MiB, 30, 60},
};

INSTANTIATE_TEST_SUITE_P(Inherited, Limits, testing::ValuesIn(LimitsCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
