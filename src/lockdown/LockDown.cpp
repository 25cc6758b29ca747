// Decoder process; trusts nothing that runs after the lock-down.
#include "LockDown.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#if defined(PIXMELD_LOCKDOWN_AUDIT)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#endif

namespace {

// The flags glibc's pthread_create passes to clone (glibc 2.36).
constexpr scmp_datum_t ThreadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                          CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                          CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

struct TScmpContext {
    explicit TScmpContext(uint32_t defaultAction) : ctx(seccomp_init(defaultAction)) {}
    ~TScmpContext() { seccomp_release(ctx); }
    TScmpContext(const TScmpContext&) = delete;
    TScmpContext& operator=(const TScmpContext&) = delete;
    scmp_filter_ctx ctx;
};

#if defined(PIXMELD_LOCKDOWN_AUDIT)

// The test-only audit build (pixmeld-decoder-audit): a call the filter would kill is
// written to stderr and then let through, so one run shows every such call a load makes.
// The auditor thread starts before the filter and so is not bound by it.
constexpr uint32_t RefusedAction = SCMP_ACT_NOTIFY;

// The file a call names, read from the caller's memory, which is ours.
std::string NamedFile(const seccomp_data& call) {
    uint64_t address = 0;
    if (call.nr == SYS_openat || call.nr == SYS_newfstatat || call.nr == SYS_readlinkat ||
        call.nr == SYS_faccessat || call.nr == SYS_faccessat2 || call.nr == SYS_statx)
        address = call.args[1];
    else if (call.nr == SYS_open || call.nr == SYS_stat || call.nr == SYS_lstat ||
             call.nr == SYS_access || call.nr == SYS_readlink)
        address = call.args[0];
    if (address == 0)
        return {};
    char name[256] = {};
    const iovec local{name, sizeof name - 1};
    const iovec remote{reinterpret_cast<void*>(address), sizeof name - 1};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) <= 0)
        return {};
    return name;
}

void Audit(int pipeEnd) {
    int notifyFd = -1;
    if (read(pipeEnd, &notifyFd, sizeof notifyFd) != sizeof notifyFd)
        return;
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0)
        return;
    for (;;) {
        // The kernel takes only a zeroed request; libseccomp reports every failure as
        // ECANCELED, and errno tells which.
        std::memset(request, 0, sizeof *request);
        if (seccomp_notify_receive(notifyFd, request) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            break;
        }
        const seccomp_data& call = request->data;
        char* name = seccomp_syscall_resolve_num_arch(call.arch, call.nr);
        char line[512];
        const int length =
            std::snprintf(line, sizeof line,
                          "refused %s(%#" PRIx64 ", %#" PRIx64 ", %#" PRIx64 ", %#" PRIx64 ") %s\n",
                          name ? name : "?", static_cast<uint64_t>(call.args[0]),
                          static_cast<uint64_t>(call.args[1]), static_cast<uint64_t>(call.args[2]),
                          static_cast<uint64_t>(call.args[3]), NamedFile(call).c_str());
        std::free(name);
        if (length > 0) {
            [[maybe_unused]] const ssize_t ignored =
                write(STDERR_FILENO, line, std::min<size_t>(length, sizeof line - 1));
        }
        response->id = request->id;
        response->val = 0;
        response->error = 0;
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        seccomp_notify_respond(notifyFd, response);
    }
}

// Starts the auditor; it waits for the filter's descriptor on the pipe it is given.
bool StartAuditor(int& handOver) {
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    std::thread(Audit, ends[0]).detach();
    handOver = ends[1];
    return true;
}

#else
constexpr uint32_t RefusedAction = SCMP_ACT_KILL_PROCESS;
#endif

// Where the empty file system is made before it becomes the root; any folder would do, as
// the mount is seen by this process alone.
constexpr const char* EmptyRootMount = "/tmp";

// Leaves this process in a user and mount namespace of its own whose root is an empty,
// read-only folder, so that no path names anything: the filter cannot tell a stat by path
// from a stat of a held descriptor. The old tree is detached, not just out of reach. Fails
// where unprivileged user namespaces are off or refused, or the process has threads.
bool HideFileSystem() {
    constexpr unsigned long Sealed = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    // The folder's owner is no one in the new namespace, so others may pass through it.
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", EmptyRootMount, "tmpfs", Sealed, "size=4k,nr_inodes=1,mode=0555") == 0 &&
           chdir(EmptyRootMount) == 0 && syscall(SYS_pivot_root, ".", ".") == 0 &&
           umount2(".", MNT_DETACH) == 0 && chdir("/") == 0 &&
           mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY | Sealed, nullptr) == 0;
}

} // namespace

bool SealProcess() {
    // Growing the shared-memory file past its cap then fails instead of killing.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit noCore{0, 0};
    return setrlimit(RLIMIT_CORE, &noCore) == 0 && prctl(PR_SET_DUMPABLE, 0) == 0 &&
           prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

bool TLockDown::Prepare(int requestSocket) {
    TScmpContext filter(RefusedAction);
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
             // A saver makes sure its file is written.
             SCMP_SYS(fsync),
             SCMP_SYS(fdatasync),
             SCMP_SYS(futex),
             SCMP_SYS(exit),
             SCMP_SYS(exit_group),
             SCMP_SYS(rt_sigreturn),
             SCMP_SYS(rt_sigprocmask),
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
    // Threads as pthread_create makes them (some loaders use OpenMP), and nothing else: no
    // new process, and no thread in a namespace of its own, which would give a file the
    // kernel's namespace code and memory no cap counts. glibc falls back from clone3, whose
    // flags a filter cannot see, to clone.
    allowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_EQ, ThreadCloneFlags));
    ok = ok && seccomp_rule_add(filter.ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    const auto self = static_cast<scmp_datum_t>(getpid());
    // Signals only to itself, as abort() sends them.
    allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, self));
    // Any handler but one for the CPU limit's warning, which must end the process.
    allowIf(SCMP_SYS(rt_sigaction), SCMP_A0(SCMP_CMP_NE, SIGXCPU));
    // stdio asks whether a character device is a terminal.
    allowIf(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS));
    // What stdio asks of a descriptor; never an owner, a signal or asynchronous I/O, through
    // which a descriptor would signal another process.
    for (const int command : {F_GETFL, F_GETFD})
        allowIf(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
    // Its own limits, read only.
    for (const scmp_datum_t pid : {scmp_datum_t{0}, self})
        ok = ok && seccomp_rule_add(filter.ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                                    SCMP_A0(SCMP_CMP_EQ, pid), SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    // Freeing pages of the shared memory. Space reserved past its end would count against
    // no limit.
    allowIf(SCMP_SYS(fallocate), SCMP_A1(SCMP_CMP_EQ, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE));
    // The one request, and then the end of any.
    if (requestSocket >= 0) {
        const auto socket = static_cast<scmp_datum_t>(requestSocket);
        allowIf(SCMP_SYS(recvmsg), SCMP_A0(SCMP_CMP_EQ, socket));
        ok = ok && seccomp_rule_add(filter.ctx, SCMP_ACT_ALLOW, SCMP_SYS(shutdown), 2,
                                    SCMP_A0(SCMP_CMP_EQ, socket),
                                    SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(SHUT_RD))) == 0;
    }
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

namespace {

// Room for the descriptors held now and count more, at the lowest numbers: each pipe a
// taken-over process could make otherwise holds kernel memory that no other cap counts.
bool LimitDescriptors(int count) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer probes memory through a pipe.
    count += 2;
#endif
    int lowestFree = 0;
    while (fcntl(lowestFree, F_GETFD) != -1)
        ++lowestFree;
    const rlimit limit{static_cast<rlim_t>(lowestFree + count),
                       static_cast<rlim_t>(lowestFree + count)};
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Runs the process on ProcessorsAllowed of the processors it may use at most, so that the
// loaders' thread pools, which follow them, stay within ThreadsAllowed. Which ones turns
// with the process's number, so that helpers at work at once spread over the machine.
bool UseProcessors() {
    cpu_set_t given;
    CPU_ZERO(&given);
    if (sched_getaffinity(0, sizeof given, &given) != 0)
        return false;
    const int count = CPU_COUNT(&given);
    if (count <= static_cast<int>(ProcessorsAllowed))
        return true;
    const int first = getpid() % count;
    cpu_set_t used;
    CPU_ZERO(&used);
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &given))
            continue;
        if ((seen - first + count) % count < static_cast<int>(ProcessorsAllowed))
            CPU_SET(cpu, &used);
        ++seen;
    }
    return sched_setaffinity(0, sizeof used, &used) == 0;
}

// The tasks of this process's user, as the kernel counts them against a process limit.
rlim_t TasksOfUser() {
    const uid_t user = getuid();
    rlim_t tasks = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        struct stat owner {};
        std::error_code error;
        const std::filesystem::path tasksOf = process.path() / "task";
        if (stat(process.path().c_str(), &owner) != 0 || owner.st_uid != user)
            continue;
        for ([[maybe_unused]] const auto& task :
             std::filesystem::directory_iterator(tasksOf, error))
            ++tasks;
    }
    return tasks;
}

// No more than ThreadsAllowed tasks: in a user namespace of its own the kernel counts them
// apart from the user's other ones; without one, it counts them with all the user's tasks,
// and the limit lets the process start no more than ThreadsAllowed beyond those.
bool LimitThreads(TConfinement confinement) {
    const rlim_t most =
        confinement == TConfinement::Full ? ThreadsAllowed : TasksOfUser() + ThreadsAllowed;
    rlimit inherited{};
    if (getrlimit(RLIMIT_NPROC, &inherited) != 0)
        return false;
    const rlimit limit{std::min(most, inherited.rlim_max), std::min(most, inherited.rlim_max)};
    return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

} // namespace

std::optional<TConfinement> TLockDown::Apply(int descriptorsToCome) const {
    if (FProgram.empty())
        return std::nullopt;
    sock_fprog program{static_cast<unsigned short>(FProgram.size()),
                       const_cast<sock_filter*>(FProgram.data())};
    // While the process has one thread: a user namespace takes no other.
    if (!UseProcessors())
        return std::nullopt;
    const TConfinement confinement =
        HideFileSystem() ? TConfinement::Full : TConfinement::FilterOnly;
    if (!LimitThreads(confinement) || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::nullopt;
#if defined(PIXMELD_LOCKDOWN_AUDIT)
    // The auditor starts before the filter, which then binds this thread only.
    int handOver = -1;
    // One more for the filter's listener.
    if (!StartAuditor(handOver) || !LimitDescriptors(descriptorsToCome + 1))
        return std::nullopt;
    const int notifyFd = static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (notifyFd < 0 || write(handOver, &notifyFd, sizeof notifyFd) != sizeof notifyFd)
        return std::nullopt;
#else
    if (!LimitDescriptors(descriptorsToCome) ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return std::nullopt;
#endif
    return confinement;
}

std::optional<TConfinement> LockDown(int descriptorsToCome) {
    TLockDown lockDown;
    if (!lockDown.Prepare())
        return std::nullopt;
    return lockDown.Apply(descriptorsToCome);
}

bool EndRequests(int requestSocket) {
    return shutdown(requestSocket, SHUT_RD) == 0;
}
