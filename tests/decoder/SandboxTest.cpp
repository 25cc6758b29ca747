// The system-call filter the decoder locks itself into, tried in a child process: what a
// loader needs passes, anything that reaches outside kills the process.
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One attempt made by a locked-down child. The action gets the read end of a pipe opened before
// the lock-down, and its result becomes the child's exit code. Where allowed is false the action
// must not return at all: the child has to die of SIGSYS.
struct TSandboxCase {
    const char* name;
    int (*action)(int heldFd);
    bool allowed;
};

void PrintTo(const TSandboxCase& c, std::ostream* out) {
    *out << c.name;
}

// Each returns 0 when it got what it tried for.
int OpenFile(int) {
    // For a forbidden call either result fails the test, as both end in a normal exit. A filter
    // that merely made open fail would give 1 here, not the kill that is expected.
    return open("/etc/hostname", O_RDONLY) >= 0 ? 0 : 1;
}
int CreateFile(int) {
    return creat("/tmp/pixmeld-sandbox-test", 0600) >= 0 ? 0 : 1;
}
int OpenSocket(int) {
    return socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 1;
}
int StartProgram(int) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    // execv returns only on failure. If the program did start, its normal exit would fail the test
    // too.
    execv(program, argv);
    return 1;
}
int Fork(int) {
    const pid_t pid = fork();
    // The grandchild leaves at once, so that it does not go on to run the rest of the test.
    if (pid == 0)
        _exit(0);
    return pid > 0 ? 0 : 1;
}
int MapExecutableMemory(int) {
    // Memory mappings as such are needed by loaders, so it is the PROT_EXEC argument that must get
    // this one killed.
    return mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
                   MAP_FAILED
               ? 0
               : 1;
}
int ReadHeldDescriptor(int fd) {
    char byte = 0;
    return read(fd, &byte, 1) == 1 && byte == 'x' ? 0 : 1;
}
int UseLargeMemory(int) {
    // 64 MiB is above the size from which glibc's malloc uses mmap by default, so this also tries
    // mapping and unmapping under the filter.
    std::vector<char> block(size_t{64} << 20);
    std::memset(block.data(), 1, block.size());
    return block[block.size() / 2] == 1 ? 0 : 1;
}
int RunThread(int) {
    int result = 1;
    // A thread is started through the clone family of calls, as glibc's fork is, so the filter has
    // to tell a new thread from a new process. The result turns 0 only if the worker really ran.
    std::thread worker([&result] { result = 0; });
    worker.join();
    return result;
}

class Sandbox : public testing::TestWithParam<TSandboxCase> {};

TEST_P(Sandbox, LetsThroughOnlyWhatALoaderNeeds) {
    const TSandboxCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Written before the fork, so the byte already waits in the pipe and the child's read cannot
    // block.
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // LockDown cannot be undone in a process, hence the child. Code 100 tells a failed
        // lock-down from an action's 0 or 1, and being a normal exit it fails forbidden cases as
        // well.
        if (!LockDown())
            _exit(100);
        _exit(c.action(ends[0]));
    }
    close(ends[0]);
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.allowed) {
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        // SIGSYS is the signal of a seccomp kill; a crash such as SIGSEGV must not pass for one.
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
    }
}

const TSandboxCase SandboxCases[] = {
    {"OpenFile", OpenFile, false},
    {"CreateFile", CreateFile, false},
    {"OpenSocket", OpenSocket, false},
    {"StartProgram", StartProgram, false},
    {"Fork", Fork, false},
    {"MapExecutableMemory", MapExecutableMemory, false},
    {"ReadHeldDescriptor", ReadHeldDescriptor, true},
    {"UseLargeMemory", UseLargeMemory, true},
    {"RunThread", RunThread, true},
};

INSTANTIATE_TEST_SUITE_P(Calls, Sandbox, testing::ValuesIn(SandboxCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TLimitsCase {
    const char* name;
    // Also set as the inherited file-size limit, which is expected to follow the same rule as
    // memory.
    rlim_t inheritedMemory; // hard limits set before ApplyLimits; RLIM_INFINITY for none
    rlim_t inheritedCpu;
    rlim_t expectedMemory; // soft and hard limits after it
    rlim_t expectedCpuSoft;
    rlim_t expectedCpuHard;
};

void PrintTo(const TLimitsCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr rlim_t GiB = rlim_t{1} << 30;

class Limits : public testing::TestWithParam<TLimitsCase> {};

// A session may hand down hard limits below the decoder's own (ulimit -v): raising them is
// not allowed, so the lower one applies and the decoder still starts.
TEST_P(Limits, TakeTheLowerOfTheInheritedAndTheWanted) {
    const TLimitsCase& c = GetParam();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set in the child because an unprivileged process cannot raise a hard limit again. For
        // the same reason the child exits with 100 if the test's own session has lower hard limits
        // than the case asks for.
        const rlimit memory{c.inheritedMemory, c.inheritedMemory};
        const rlimit cpu{c.inheritedCpu, c.inheritedCpu};
        if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_FSIZE, &memory) != 0 ||
            setrlimit(RLIMIT_CPU, &cpu) != 0)
            _exit(100);
        // Memory in bytes, then the soft and the hard CPU seconds; the expected values in
        // LimitsCases are worked out from these three.
        if (!ApplyLimits(4 * GiB, 30, 120))
            _exit(101);
        rlimit as{}, size{}, time{}, core{};
        if (getrlimit(RLIMIT_AS, &as) != 0 || getrlimit(RLIMIT_FSIZE, &size) != 0 ||
            getrlimit(RLIMIT_CPU, &time) != 0 || getrlimit(RLIMIT_CORE, &core) != 0)
            _exit(102);
        const bool memoryRight =
            as.rlim_cur == c.expectedMemory && as.rlim_max == c.expectedMemory &&
            size.rlim_cur == c.expectedMemory && size.rlim_max == c.expectedMemory;
        const bool cpuRight =
            time.rlim_cur == c.expectedCpuSoft && time.rlim_max == c.expectedCpuHard;
        // Each failed check adds its own bit, so one exit code reports them all: CPU and core
        // dumps wrong gives 2 + 4 = 6.
        _exit((memoryRight ? 0 : 1) | (cpuRight ? 0 : 2) | (core.rlim_max == 0 ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // 1: address space or file size, 2: CPU, 4: core dumps, 101: ApplyLimits failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each expected value is the lower of the inherited and the wanted one. With 60 CPU seconds
// inherited, the soft limit stays min(30, 60) = 30 and the hard one becomes min(120, 60) = 60;
// with 20 inherited, both become 20.
const TLimitsCase LimitsCases[] = {
    {"NoneInherited", RLIM_INFINITY, RLIM_INFINITY, 4 * GiB, 30, 120},
    {"LowerInherited", GiB, 20, GiB, 20, 20},
    {"HigherInherited", 8 * GiB, 600, 4 * GiB, 30, 120},
    {"CpuBetweenTheSoftAndTheHardCap", 8 * GiB, 60, 4 * GiB, 30, 60},
};

INSTANTIATE_TEST_SUITE_P(Inherited, Limits, testing::ValuesIn(LimitsCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
