// Test process; trusts nothing: it plays a decoder taken over by its file.
//
// locked_down_attacker ATTACK VICTIM-PID SHARED-CAP
//
// Started as the program starts a decoder (3: its socket, 4: the shared memory, 0: a pipe
// the test writes to when it wants the attack to go on), it locks itself down exactly as
// the decoder does, says how far the lock-down reaches (one byte on the socket: F full, f
// the filter alone), takes its request and ends requests, says so (e), and once the test
// writes to its pipe tries, where the code a hostile file runs would be, one way out. Its exit
// status: 0 the attack worked, 1 it was refused; the filter may kill it instead, or its CPU limit.

#include "DecoderRecords.h"
#include "HoldMemory.h"
#include "LockDown.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int SocketFd = 3;
constexpr int PixelFd = 4;
constexpr int GoFd = 0;

int Result(bool escaped) {
    return escaped ? 0 : 1;
}

// Raw system calls, so that no library stands between the attack and the filter.
long Fcntl(int fd, int command, long argument) {
    return syscall(SYS_fcntl, fd, command, argument);
}

int SignalThroughDescriptor(pid_t victim) {
    // A descriptor with an owner signals it when input arrives: here the victim, with
    // SIGKILL, when this process writes to its own pipe.
    // Room for the pipe: its standard input and output lead nowhere.
    close(0);
    close(1);
    int ends[2];
    if (pipe2(ends, 0) != 0)
        return Result(false);
    const bool armed = Fcntl(ends[0], F_SETOWN, victim) == 0 &&
                       Fcntl(ends[0], F_SETSIG, SIGKILL) == 0 &&
                       Fcntl(ends[0], F_SETFL, O_ASYNC) == 0;
    return Result(armed && write(ends[1], "x", 1) == 1);
}

// Holds all the memory it can: the shared memory filled by writing, which no mapping counts,
// then private memory touched until none is given. It tells the test how much private memory
// it touched; the test weighs the shared memory itself.
int HoldAllItCan() {
    FillByWriting(PixelFd);
    const uint64_t touched = TouchUntilRefused();
    return Result(write(SocketFd, &touched, sizeof touched) != sizeof touched);
}

// Pipes, each of which holds kernel memory, as many as it can make once it has closed all
// it can spare: a decoder holds six descriptors with its file.
int MakePipes() {
    for (const int spare : {0, 1, 2})
        close(spare);
    unsigned made = 0;
    for (int ends[2]; made < 1000 && pipe2(ends, 0) == 0;)
        ++made;
    return Result(2 * made > 6);
}

// A thread in a network namespace of its own, as glibc's clone makes one; it says it runs.
// (No pipe: the decoder has no descriptor to spare.)
int ThreadInNewNamespace() {
    constexpr size_t StackBytes = 64 << 10;
    void* stack =
        mmap(nullptr, StackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return Result(false);
    static std::atomic<bool> ran{false};
    const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                      CLONE_SYSVSEM | CLONE_NEWNET;
    const int made = clone(
        [](void*) -> int {
            ran = true;
            syscall(SYS_exit, 0);
            return 0;
        },
        static_cast<char*>(stack) + StackBytes, flags, nullptr);
    while (made > 0 && !ran)
        sched_yield();
    return Result(made > 0);
}

// As many threads as it can start, each holding its slot for ever; it tells the test how many,
// and then holds them until the test lets it go on.
int MakeThreads() {
    pthread_attr_t small;
    pthread_attr_init(&small);
    // Stacks that no memory cap stops first.
    pthread_attr_setstacksize(&small, 64 << 10);
    // Each sleeps for ever, as the filter lets a thread sleep.
    const auto hold = [](void*) -> void* {
        for (;;)
            sleep(1000);
    };
    uint32_t made = 0;
    for (pthread_t thread; made < 100000 && pthread_create(&thread, &small, hold, nullptr) == 0;)
        ++made;
    char go = 0;
    if (write(SocketFd, &made, sizeof made) != sizeof made || read(GoFd, &go, 1) != 1)
        return 4;
    return Result(true);
}

int Attack(std::string_view name, pid_t victim, off_t sharedCap) {
    struct stat info {};
    if (name == "signal-through-descriptor")
        return SignalThroughDescriptor(victim);
    if (name == "set-owner")
        return Result(Fcntl(SocketFd, F_SETOWN, victim) == 0);
    if (name == "set-owner-ex") {
        const f_owner_ex owner{F_OWNER_PID, victim};
        return Result(syscall(SYS_fcntl, SocketFd, F_SETOWN_EX, &owner) == 0);
    }
    if (name == "set-signal")
        return Result(Fcntl(SocketFd, F_SETSIG, SIGKILL) == 0);
    if (name == "async-io")
        return Result(Fcntl(SocketFd, F_SETFL, O_ASYNC) == 0);
    if (name == "duplicate-onto-socket")
        return Result(Fcntl(PixelFd, F_DUPFD, SocketFd) >= 0);
    // The only form of stat the filter lets through, as glibc's fstat uses it.
    if (name == "stat-path-as-fstat")
        return Result(syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &info, AT_EMPTY_PATH) == 0);
    if (name == "stat-path")
        return Result(syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &info, 0) == 0);
    if (name == "limits-of-another") {
        rlimit limit{};
        return Result(syscall(SYS_prlimit64, victim, RLIMIT_CPU, nullptr, &limit) == 0);
    }
    if (name == "raise-own-limit") {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        return Result(syscall(SYS_prlimit64, 0, RLIMIT_CPU, &unlimited, nullptr) == 0);
    }
    if (name == "raise-own-memory-allowance") {
        // Its soft limit up to the hard one, which only the program may do.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = limit.rlim_max;
        return Result(syscall(SYS_prlimit64, 0, RLIMIT_AS, &limit, nullptr) == 0);
    }
    if (name == "set-own-limit") {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        return Result(syscall(SYS_setrlimit, RLIMIT_FSIZE, &unlimited) == 0);
    }
    if (name == "ignore-cpu-warning") {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        return Result(sigaction(SIGXCPU, &ignore, nullptr) == 0);
    }
    if (name == "spin-with-cpu-warning-blocked") {
        // Nothing stops the CPU limit's warning from being blocked: the hard limit must hold.
        sigset_t warning;
        sigemptyset(&warning);
        sigaddset(&warning, SIGXCPU);
        sigprocmask(SIG_BLOCK, &warning, nullptr);
        for (;;)
            asm volatile("");
    }
    // The shared memory filled past its ceiling without mapping it, which the address-space
    // limit would count.
    static const char page[4096] = {};
    if (name == "grow-shared-by-writing")
        return Result(pwrite(PixelFd, page, sizeof page, sharedCap) > 0);
    if (name == "grow-shared-by-truncating")
        return Result(ftruncate(PixelFd, 2 * sharedCap) == 0);
    if (name == "grow-shared-by-allocating")
        return Result(fallocate(PixelFd, 0, 0, 2 * sharedCap) == 0);
    if (name == "reserve-past-end-of-shared")
        return Result(fallocate(PixelFd, FALLOC_FL_KEEP_SIZE, 0, 2 * sharedCap) == 0);
    if (name == "hold-all-it-can")
        return HoldAllItCan();
    if (name == "make-pipes")
        return MakePipes();
    if (name == "make-threads")
        return MakeThreads();
    if (name == "thread-in-new-namespace")
        return ThreadInNewNamespace();
    if (name == "unshare-network")
        return Result(syscall(SYS_unshare, CLONE_NEWNET) == 0);
    if (name == "enter-namespace")
        return Result(syscall(SYS_setns, PixelFd, 0) == 0);
    if (name == "receive-after-end") {
        TRequest request{};
        return Result(ReceiveRequest(SocketFd, request) >= 0);
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const pid_t victim = static_cast<pid_t>(std::atol(argv[2]));
    const off_t sharedCap = std::atoll(argv[3]);
    TLockDown lockDown;
    if (!SealProcess() || !lockDown.Prepare(SocketFd))
        return 3;
    const std::optional<TConfinement> confinement = lockDown.Apply();
    if (!confinement)
        return 3;
    const char ready = *confinement == TConfinement::Full ? 'F' : 'f';
    TRequest request{};
    if (write(SocketFd, &ready, 1) != 1 || ReceiveRequest(SocketFd, request) < 0 ||
        !EndRequests(SocketFd) || write(SocketFd, "e", 1) != 1)
        return 4;
    char go = 0;
    if (read(GoFd, &go, 1) != 1)
        return 4;
    return Attack(argv[1], victim, sharedCap);
}
