// A decoder taken over by its file, played by a process that locks itself down exactly as
// the decoder does and then tries each way out; and the real decoder on a machine that
// gives it no user namespace.
#include "DecoderRecords.h"
#include "ImageTesting.h"
#include "Limits.h"
#include "LockDown.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <seccomp.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The attacker's caps, as the program would cap a decoder, split as the program splits them,
// and what it may hold of them before it declares an image.
TDecoderLimits AttackerLimits() {
    TDecoderLimits limits = TDecoderLimits::Defaults();
    limits.memoryBytes = uint64_t{256} << 20;
    limits.undeclaredBytes = uint64_t{96} << 20;
    return limits;
}

// The program's end of a process started as the program starts a decoder: 3 its socket,
// 4 the shared memory, 0 a pipe it reads; stderr to a pipe.
struct TChild {
    pid_t pid = -1;
    TFd socket;
    TFd pixels;
    TFd go;     // write end of its fd 0
    TFd errors; // read end of its stderr
};

// Starts program with args; beforeExec runs in the child just before it becomes program.
TChild Start(const char* program, std::vector<std::string> args, void (*beforeExec)() = nullptr) {
    int sockets[2], goPipe[2], errorPipe[2];
    TChild child;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
        pipe2(goPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0)
        return child;
    child.pixels = TFd(memfd_create("pixmeld-test-pixels", MFD_CLOEXEC));
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        // Dup'd above 4 first, so that no end is overwritten before it is moved.
        const int moved[] = {fcntl(sockets[1], F_DUPFD, 10), fcntl(child.pixels.Get(), F_DUPFD, 10),
                             fcntl(goPipe[0], F_DUPFD, 10), fcntl(errorPipe[1], F_DUPFD, 10)};
        if (dup2(moved[0], 3) != 3 || dup2(moved[1], 4) != 4 || dup2(moved[2], 0) != 0 ||
            dup2(moved[3], STDERR_FILENO) != STDERR_FILENO)
            _exit(120);
        closefrom(5);
        if (beforeExec)
            beforeExec();
        execv(program, argv.data());
        _exit(121);
    }
    close(sockets[1]);
    close(goPipe[0]);
    close(errorPipe[1]);
    child.socket = TFd(sockets[0]);
    child.go = TFd(goPipe[1]);
    child.errors = TFd(errorPipe[0]);
    return child;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A process of the user's that must live through the attack: it waits for its pipe to close.
struct TVictim {
    pid_t pid = -1;
    TFd hold;
    TVictim() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ends[1]);
            char byte;
            _exit(read(ends[0], &byte, 1) == 0 ? 0 : 1);
        }
        close(ends[0]);
        hold = TFd(ends[1]);
    }
    // Whether it ended of its own, once let go.
    bool LetGo() {
        hold.Reset();
        const int status = WaitFor(pid);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

enum class TStopped {
    Killed,   // by the filter
    Refused,  // the call failed; the attacker exits with 1
    CpuLimit, // by the hard CPU limit
};

struct TEscapeCase {
    const char* attack;
    TStopped stopped;
    // Holds only where the file system is hidden, which needs a user namespace.
    bool needsNamespace = false;
};

void PrintTo(const TEscapeCase& c, std::ostream* out) {
    *out << c.attack;
}

class LockedDownAttacker : public testing::TestWithParam<TEscapeCase> {};

TEST_P(LockedDownAttacker, IsStopped) {
    const TEscapeCase& c = GetParam();
    TVictim victim;
    ASSERT_GT(victim.pid, 0);
    const TDecoderLimits limits = AttackerLimits();
    const TMemoryCaps caps = limits.MemoryCaps();
    const TMemoryCaps allowance = limits.MemoryAllowance(std::nullopt);
    TChild attacker = Start(PIXMELD_ATTACKER_PATH, {c.attack, std::to_string(victim.pid),
                                                    std::to_string(caps.sharedBytes)});
    ASSERT_GT(attacker.pid, 0);
    char confinement = 0;
    ASSERT_EQ(read(attacker.socket.Get(), &confinement, 1), 1);
    if (c.needsNamespace && confinement != 'F') {
        kill(attacker.pid, SIGKILL);
        WaitFor(attacker.pid);
        victim.LetGo();
        GTEST_SKIP() << "no user namespace on this machine";
    }
    // Capped as the program caps a waiting decoder before it sends the file; a CPU limit
    // that counts only where the attack is to meet it, as a second of CPU is not much under
    // load.
    const bool meetsCpuLimit = c.stopped == TStopped::CpuLimit;
    ASSERT_TRUE(
        LimitProcess(attacker.pid, caps, meetsCpuLimit ? 1 : 3600, meetsCpuLimit ? 2 : 3600));
    ASSERT_TRUE(SetMemoryAllowance(attacker.pid, allowance));
    const TFd file(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const TRequest request{RequestMagic, 0, 0, 0};
    ASSERT_TRUE(SendRequest(attacker.socket.Get(), request, file.Get()));
    char ended = 0;
    ASSERT_EQ(read(attacker.socket.Get(), &ended, 1), 1);
    // Another request, sent after the attacker ended requests, finds no one to take it.
    EXPECT_FALSE(SendRequest(attacker.socket.Get(), request, file.Get()));
    // Only then does the attacker go on.
    ASSERT_EQ(write(attacker.go.Get(), "g", 1), 1);

    const int status = WaitFor(attacker.pid);
    switch (c.stopped) {
    case TStopped::Killed:
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
        break;
    case TStopped::Refused:
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        break;
    case TStopped::CpuLimit:
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        break;
    }
    EXPECT_TRUE(victim.LetGo()) << "the victim was signalled";
    struct stat shared {};
    ASSERT_EQ(fstat(attacker.pixels.Get(), &shared), 0);
    EXPECT_LE(static_cast<uint64_t>(shared.st_size), caps.sharedBytes);
    const auto sharedHeld = static_cast<uint64_t>(shared.st_blocks) * 512;
    EXPECT_LE(sharedHeld, caps.sharedBytes);
    // The private memory it says it touched, if it tried, and the shared memory it filled
    // without mapping it: all it held stays within what it may hold undeclared. (Its peak
    // resident size would count the test's own, as it was before the attacker was executed.)
    uint64_t touched = 0;
    EXPECT_NE(read(attacker.socket.Get(), &touched, sizeof touched), -1);
    EXPECT_LE(touched + sharedHeld, allowance.sharedBytes + allowance.addressBytes);
}

const TEscapeCase EscapeCases[] = {
    {"signal-through-descriptor", TStopped::Killed},
    {"set-owner", TStopped::Killed},
    {"set-owner-ex", TStopped::Killed},
    {"set-signal", TStopped::Killed},
    {"async-io", TStopped::Killed},
    {"duplicate-onto-socket", TStopped::Killed},
    {"stat-path-as-fstat", TStopped::Refused, true},
    {"stat-path", TStopped::Killed},
    {"limits-of-another", TStopped::Killed},
    {"raise-own-limit", TStopped::Killed},
    {"set-own-limit", TStopped::Killed},
    {"raise-own-memory-allowance", TStopped::Killed},
    {"ignore-cpu-warning", TStopped::Killed},
    {"spin-with-cpu-warning-blocked", TStopped::CpuLimit},
    {"grow-shared-by-writing", TStopped::Refused},
    {"grow-shared-by-truncating", TStopped::Refused},
    {"grow-shared-by-allocating", TStopped::Killed},
    {"reserve-past-end-of-shared", TStopped::Killed},
    {"receive-after-end", TStopped::Refused},
    {"hold-all-it-can", TStopped::Refused},
    {"make-pipes", TStopped::Refused},
    {"thread-in-new-namespace", TStopped::Killed},
    {"unshare-network", TStopped::Killed},
    {"enter-namespace", TStopped::Killed},
};

// The slots another program of the user's has, and how many it starts while the attacker
// holds all the threads it could start.
constexpr rlim_t UsersSlots = 40;
constexpr int OthersStarted = 30;
// A user of the test's own, whom no other process runs as.
const uid_t AnotherUser = 3999990000u + static_cast<uid_t>(getpid() % 1000);

void BecomeAnotherUser() {
    const rlimit slots{UsersSlots, UsersSlots};
    if (setrlimit(RLIMIT_NPROC, &slots) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(AnotherUser, AnotherUser, AnotherUser) != 0 ||
        setresuid(AnotherUser, AnotherUser, AnotherUser) != 0)
        _exit(122);
}

// A decoder taken over by its file that starts all the threads it can takes no more of its
// user's process slots than the lock-down allows it, so that the user's other programs can
// still start theirs. Played as a user of its own: root's processes are exempt from the count.
TEST(DecoderThreads, TakeNoSlotOfTheUsersOtherPrograms) {
    if (geteuid() != 0)
        GTEST_SKIP() << "playing another user needs root; the count exempts no one else";
    TChild attacker = Start(PIXMELD_ATTACKER_PATH, {"make-threads", "0", "0"}, BecomeAnotherUser);
    ASSERT_GT(attacker.pid, 0);
    char confinement = 0;
    ASSERT_EQ(read(attacker.socket.Get(), &confinement, 1), 1);
    const TFd file(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const TRequest request{RequestMagic, 0, {}};
    ASSERT_TRUE(SendRequest(attacker.socket.Get(), request, file.Get()));
    char ended = 0;
    ASSERT_EQ(read(attacker.socket.Get(), &ended, 1), 1);
    ASSERT_EQ(write(attacker.go.Get(), "g", 1), 1);
    uint32_t made = 0;
    if (read(attacker.socket.Get(), &made, sizeof made) != static_cast<ssize_t>(sizeof made)) {
        const int status = WaitFor(attacker.pid);
        FAIL() << "the attacker ended: status " << status;
    }
    // With its first, it holds no more than the lock-down lets it.
    EXPECT_LE(made + 1, ThreadsAllowed) << "lock-down " << confinement;
    EXPECT_GT(made, 0u) << "it could start no thread at all";

    // Meanwhile another program of the user's starts its processes, in a group of its own so
    // that they end together; it says how many it could.
    int told[2];
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        setpgid(0, 0);
        BecomeAnotherUser();
        int started = 0;
        for (; started < OthersStarted; ++started) {
            const pid_t child = fork();
            if (child < 0)
                break;
            if (child == 0) {
                for (;;)
                    pause();
            }
        }
        [[maybe_unused]] const ssize_t said = write(told[1], &started, sizeof started);
        for (;;)
            pause();
    }
    close(told[1]);
    int started = -1;
    const ssize_t heard = read(told[0], &started, sizeof started);
    close(told[0]);
    kill(-other, SIGKILL);
    kill(other, SIGKILL);
    WaitFor(other);
    kill(attacker.pid, SIGKILL);
    WaitFor(attacker.pid);
    ASSERT_EQ(heard, static_cast<ssize_t>(sizeof started));
    EXPECT_EQ(started, OthersStarted) << "the attacker held " << made << " threads";
}

INSTANTIATE_TEST_SUITE_P(Attacks, LockedDownAttacker, testing::ValuesIn(EscapeCases),
                         [](const auto& info) {
                             std::string name = info.param.attack;
                             std::erase(name, '-');
                             return name;
                         });

// A machine that refuses user namespaces, as container runtimes' default filters do.
void RefuseUserNamespaces() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0) != 0 ||
        seccomp_load(filter) != 0)
        _exit(122);
    seccomp_release(filter);
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

struct TNamespaceCase {
    const char* name;
    bool refused;
};

void PrintTo(const TNamespaceCase& c, std::ostream* out) {
    *out << c.name;
}

class DecoderConfinement : public testing::TestWithParam<TNamespaceCase> {};

// Whether this machine gives a process a user namespace.
bool UserNamespacesGiven() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    const int status = WaitFor(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Without a user namespace the decoder still reads the file, under its filter alone, and
// says so on the error output it shares with the program; with one it says nothing.
TEST_P(DecoderConfinement, ReadsTheFileAndSaysWhenItCannotHideTheFileSystem) {
    const TNamespaceCase& c = GetParam();
    if (!c.refused && !UserNamespacesGiven())
        GTEST_SKIP() << "no user namespace on this machine";
    TTempDir dir;
    const std::string path = dir.File("small.bmp");
    const TFreeImagePtr image(FreeImage_Allocate(4, 3, 24));
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, image.get(), path.c_str(), 0));

    TChild decoder = Start(PIXMELD_DECODER_PATH, {}, c.refused ? RefuseUserNamespaces : nullptr);
    ASSERT_GT(decoder.pid, 0);
    decoder.go.Reset();
    std::byte ready[RecordHeaderSize];
    ASSERT_EQ(recv(decoder.socket.Get(), ready, sizeof ready, MSG_WAITALL),
              static_cast<ssize_t>(sizeof ready));
    ASSERT_EQ(RecordKindOf(ready), TRecordKind::Ready);
    const TFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(SendRequest(decoder.socket.Get(), {RequestMagic, FIF_BMP, 0, 0}, file.Get()));
    const std::string records = ReadAll(decoder.socket.Get());
    const int status = WaitFor(decoder.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(records.empty());
    const std::string errors = ReadAll(decoder.errors.Get());
    EXPECT_EQ(errors.find("no user namespace") != std::string::npos, c.refused) << errors;
}

const TNamespaceCase NamespaceCases[] = {
    {"UserNamespacesRefused", true},
    {"UserNamespacesGiven", false},
};

INSTANTIATE_TEST_SUITE_P(Machines, DecoderConfinement, testing::ValuesIn(NamespaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
