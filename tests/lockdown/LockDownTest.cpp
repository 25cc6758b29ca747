// The lock-down the helpers put themselves under, tried in a child process: what a loader or
// a writer needs passes, anything that reaches outside kills the process.
#include "LockDown.h"
#include "DecoderRecords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Forks for each case, so that the lock-down and a kill strike a child and never the test runner
// itself. The child applies the restrictions, tries one thing and reports through its exit code;
// the parent learns the result from waitpid. A permitted action must end in exit code 0 and a
// forbidden one in death by SIGSYS, while 100 and 102 mark a setup step that failed in the child.
// The two tables at the ends of their tests supply the cases.
struct TSandboxCase {
    const char* name;
    int (*action)(int heldFd);
    // When false, an action that merely gets an error back and returns 1 is not enough: the child
    // must die of the attempt.
    bool allowed;
};

void PrintTo(const TSandboxCase& c, std::ostream* out) {
    *out << c.name;
}

// Each returns 0 when it got what it tried for.
int OpenFile(int) {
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
    // Returns only on failure. Were it let through, the new program would end with an exit code
    // instead of a signal, and the case would fail.
    execv(program, argv);
    return 1;
}
int Fork(int) {
    const pid_t pid = fork();
    // The grandchild leaves at once, or it would carry on through the caller's code as a second
    // child.
    if (pid == 0)
        _exit(0);
    return pid > 0 ? 0 : 1;
}
int MapExecutableMemory(int) {
    // Anonymous, so that no file has to be opened first and PROT_EXEC is what the case turns on.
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
    // 64 MiB, enough that the allocator has to ask the kernel for more memory; the memset then
    // touches every page of it.
    std::vector<char> block(size_t{64} << 20);
    std::memset(block.data(), 1, block.size());
    return block[block.size() / 2] == 1 ? 0 : 1;
}
int RunThread(int) {
    int result = 1;
    // The counterpart of Fork: new processes are forbidden, yet a thread must start and finish.
    // result stays 1 unless the thread really ran.
    std::thread worker([&result] { result = 0; });
    worker.join();
    return result;
}

class Sandbox : public testing::TestWithParam<TSandboxCase> {};

TEST_P(Sandbox, LetsThroughOnlyWhatALoaderNeeds) {
    const TSandboxCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Written before the fork, so ReadHeldDescriptor finds its byte waiting.
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!LockDown())
            _exit(100);
        // _exit skips the exit handlers and the buffered output inherited from the test runner.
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
        // Any other signal, such as that of a crash, is no proof that the call was refused.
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

TEST(SealProcess, LeavesNoCoreDumpAndNothingToDump) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!SealProcess())
            _exit(100);
        rlimit core{};
        // With the hard limit at 0 the soft limit must be 0 too, and an unprivileged process
        // cannot raise either again.
        const bool noCore = getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_max == 0;
        // The two results are separate bits, so an exit code of 3 means both checks failed.
        _exit((noCore ? 0 : 1) | (prctl(PR_GET_DUMPABLE) == 0 ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // 1: core dumps allowed, 2: dumpable, 100: SealProcess failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Locked down while it waits, the decoder receives its one request and its descriptor,
// and never one on another socket. That none comes once it ended requests, even when the
// program sends one, LockedDownAttacker shows from the attacker's side.
struct TRequestCase {
    const char* name;
    bool otherSocket;
    bool allowed; // else killed
};

void PrintTo(const TRequestCase& c, std::ostream* out) {
    *out << c.name;
}

class LockedDownRequest : public testing::TestWithParam<TRequestCase> {};

TEST_P(LockedDownRequest, ComesOnlyOnItsSocket) {
    const TRequestCase& c = GetParam();
    // End 0 of each pair is the parent's, end 1 the child's.
    int request[2], other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, request), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TLockDown lockDown;
        // Only request[1] is named here; the lock-down is told nothing of the other pair.
        if (!lockDown.Prepare(request[1]) || !lockDown.Apply())
            _exit(100);
        // Tells the parent that the lock-down is in force, so the request is sent only after that.
        if (write(ready[1], "x", 1) != 1)
            _exit(102);
        TRequest received{};
        const int fd = ReceiveRequest(c.otherSocket ? other[1] : request[1], received);
        _exit(fd >= 0 ? 0 : 3);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const TRequest sent{RequestMagic, 0, 0, 0};
    const int sentFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    SendRequest(c.otherSocket ? other[0] : request[0], sent, sentFd);
    close(sentFd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Held open until the child has ended: with both ends of each pair open here, sending to a
    // child already killed does not break the pipe.
    for (int fd : {request[0], request[1], other[0], other[1], ready[0], ready[1]})
        close(fd);
    if (c.allowed) {
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
    }
}

const TRequestCase RequestCases[] = {
    {"TheOneRequest", false, true},
    {"NoneOnAnotherSocket", true, false},
};

INSTANTIATE_TEST_SUITE_P(Sockets, LockedDownRequest, testing::ValuesIn(RequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
