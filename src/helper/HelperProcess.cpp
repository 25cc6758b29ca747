// In the program; trusts only the executable it is given.
#include "HelperProcess.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The helper's own descriptors begin at this number.
constexpr int FirstHelperFd = 3;

class TSpawnSetup {
public:
    TSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// While it lives, the calling thread runs on processors of the ones it may use at most,
// which a process it starts inherits; which ones turns from one start to the next, so that
// helpers at work at once spread over the machine.
class TProcessorsForStart {
public:
    explicit TProcessorsForStart(unsigned processors) {
        FRestore =
            processors > 0 && pthread_getaffinity_np(pthread_self(), sizeof FGiven, &FGiven) == 0;
        const int count = FRestore ? CPU_COUNT(&FGiven) : 0;
        if (count <= static_cast<int>(processors)) {
            FRestore = false;
            return;
        }
        static std::atomic<unsigned> turn{0};
        const int first = static_cast<int>(turn++ % static_cast<unsigned>(count));
        cpu_set_t used;
        CPU_ZERO(&used);
        for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &FGiven))
                continue;
            if ((seen - first + count) % count < static_cast<int>(processors))
                CPU_SET(cpu, &used);
            ++seen;
        }
        FRestore = pthread_setaffinity_np(pthread_self(), sizeof used, &used) == 0;
    }
    ~TProcessorsForStart() {
        if (FRestore)
            pthread_setaffinity_np(pthread_self(), sizeof FGiven, &FGiven);
    }
    TProcessorsForStart(const TProcessorsForStart&) = delete;
    TProcessorsForStart& operator=(const TProcessorsForStart&) = delete;

private:
    cpu_set_t FGiven;
    bool FRestore;
};

int PidFdOpen(pid_t pid) {
    // glibc's wrapper lacks C linkage in C++ here.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

std::optional<THelperProcess> StartHelper(const std::string& executable,
                                          std::span<const int> descriptors,
                                          std::span<const std::string> arguments,
                                          unsigned processors) {
    const int firstFree = FirstHelperFd + static_cast<int>(descriptors.size());
    // A descriptor given at a number the helper's own take would be overwritten by one
    // dup2 before the next reads it: those go over from a copy above them.
    std::vector<TFd> copies;
    std::vector<int> sources;
    for (const int fd : descriptors) {
        if (fd < 0)
            return std::nullopt;
        if (fd < firstFree) {
            copies.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, firstFree));
            if (!copies.back().Valid())
                return std::nullopt;
            sources.push_back(copies.back().Get());
        } else {
            sources.push_back(fd);
        }
    }
    TSpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ready =
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
        // Nothing the program set up for signals carries over.
        posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0;
    for (size_t i = 0; i < sources.size() && ready; ++i)
        ready = posix_spawn_file_actions_adddup2(&setup.actions, sources[i],
                                                 FirstHelperFd + static_cast<int>(i)) == 0;
    ready = ready && posix_spawn_file_actions_addclosefrom_np(&setup.actions, firstFree) == 0;
    if (!ready)
        return std::nullopt;

    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    THelperProcess helper;
    const TProcessorsForStart onProcessors(processors);
    if (posix_spawn(&helper.pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                    envp) != 0)
        return std::nullopt;
    helper.pidFd = TFd(PidFdOpen(helper.pid));
    if (!helper.pidFd.Valid()) {
        // Not reaped yet, so the number is still the helper's; without a pidfd it could not
        // be stopped safely later.
        kill(helper.pid, SIGKILL);
        waitpid(helper.pid, nullptr, 0);
        return std::nullopt;
    }
    return helper;
}

void KillHelper(int pidFd) {
    if (pidFd >= 0)
        syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
}
