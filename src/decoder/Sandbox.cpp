#include "Sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool SetLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return setrlimit(resource, &limit) == 0;
}

struct TScmpContext {
    explicit TScmpContext(uint32_t defaultAction) : ctx(seccomp_init(defaultAction)) {}
    ~TScmpContext() { seccomp_release(ctx); }
    TScmpContext(const TScmpContext&) = delete;
    TScmpContext& operator=(const TScmpContext&) = delete;
    scmp_filter_ctx ctx;
};

} // namespace

bool ApplyLimits(uint64_t memoryBytes, unsigned cpuSeconds, unsigned cpuHardSeconds) {
    const rlim_t memory = memoryBytes;
    // Growing the shared-memory file past its cap then fails instead of killing.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXCPU ends the process, as nothing here handles it.
    return SetLimit(RLIMIT_AS, memory, memory) && SetLimit(RLIMIT_FSIZE, memory, memory) &&
           SetLimit(RLIMIT_CPU, cpuSeconds, std::max<rlim_t>(cpuSeconds, cpuHardSeconds)) &&
           SetLimit(RLIMIT_CORE, 0, 0) &&
           // A core dump through a pipe ignores RLIMIT_CORE; a non-dumpable process has none.
           prctl(PR_SET_DUMPABLE, 0) == 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

bool TLockDown::Prepare() {
    TScmpContext filter(SCMP_ACT_KILL_PROCESS);
    if (!filter.ctx)
        return false;
    bool ok = true;
    const auto allow = [&](int syscall) {
        ok = ok && seccomp_rule_add(filter.ctx, SCMP_ACT_ALLOW, syscall, 0) == 0;
    };
    for (int syscall : {
             SCMP_SYS(read),
             SCMP_SYS(write),
             SCMP_SYS(readv),
             SCMP_SYS(writev),
             SCMP_SYS(pread64),
             SCMP_SYS(pwrite64),
             SCMP_SYS(lseek),
             SCMP_SYS(close),
             SCMP_SYS(fstat),
             SCMP_SYS(munmap),
             SCMP_SYS(mremap),
             SCMP_SYS(brk),
             SCMP_SYS(madvise),
             SCMP_SYS(ftruncate),
             SCMP_SYS(fallocate),
             SCMP_SYS(fcntl),
             SCMP_SYS(futex),
             SCMP_SYS(exit),
             SCMP_SYS(exit_group),
             SCMP_SYS(rt_sigreturn),
             SCMP_SYS(rt_sigprocmask),
             SCMP_SYS(rt_sigaction),
             SCMP_SYS(sigaltstack),
             SCMP_SYS(restart_syscall),
             SCMP_SYS(getpid),
             SCMP_SYS(gettid),
             SCMP_SYS(sched_yield),
             SCMP_SYS(sched_getaffinity),
             SCMP_SYS(clock_gettime),
             SCMP_SYS(clock_getres),
             SCMP_SYS(gettimeofday),
             SCMP_SYS(nanosleep),
             SCMP_SYS(clock_nanosleep),
             SCMP_SYS(getrandom),
             SCMP_SYS(sysinfo),
             SCMP_SYS(getrusage),
             SCMP_SYS(set_robust_list),
             SCMP_SYS(rseq),
             SCMP_SYS(getuid),
             SCMP_SYS(geteuid),
             SCMP_SYS(getgid),
             SCMP_SYS(getegid),
             SCMP_SYS(uname),
             // A pipe leads nowhere; AddressSanitizer probes memory through one.
             SCMP_SYS(pipe),
             SCMP_SYS(pipe2),
         })
        allow(syscall);

    const auto allowIf = [&](int syscall, scmp_arg_cmp condition) {
        ok = ok && seccomp_rule_add(filter.ctx, SCMP_ACT_ALLOW, syscall, 1, condition) == 0;
    };
    // Memory, but never executable memory.
    allowIf(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allowIf(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // fstat of a descriptor held already.
    allowIf(SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // Threads (some loaders use OpenMP), never new processes. glibc falls back from clone3,
    // whose flags a filter cannot see, to clone.
    allowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    ok = ok && seccomp_rule_add(filter.ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Signals only to itself, as abort() sends them.
    allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid())));
    // stdio asks whether a character device is a terminal.
    allowIf(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS));
    // Reading limits, never setting them.
    allowIf(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0));
    if (!ok)
        return false;

    // The program as the kernel takes it, read back through a pipe: libseccomp writes it
    // to a descriptor only.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const bool exported = seccomp_export_bpf(filter.ctx, ends[1]) == 0;
    close(ends[1]);
    std::vector<std::byte> bytes;
    std::byte chunk[4096];
    for (ssize_t got; exported && (got = read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(ends[0]);
    if (!exported || bytes.empty() || bytes.size() % sizeof(sock_filter) != 0)
        return false;
    FProgram.resize(bytes.size() / sizeof(sock_filter));
    std::memcpy(FProgram.data(), bytes.data(), bytes.size());
    return true;
}

bool TLockDown::Apply() const {
    if (FProgram.empty())
        return false;
    sock_fprog program{static_cast<unsigned short>(FProgram.size()),
                       const_cast<sock_filter*>(FProgram.data())};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool LockDown() {
    TLockDown lockDown;
    return lockDown.Prepare() && lockDown.Apply();
}
