/*
 * Saves an image by handing it to a separate process and waiting for that process to end.
 * SaveInSubprocess encodes the image, copies record and pixels into two memory files, spawns the
 * saver with these, the output file and a report pipe, then follows it and turns its exit status
 * into an outcome. A TSaveControl is shared with other threads: its lock guards the cancel and
 * commit flags and the saver's pidfd, which is set only between Attach and Detach.
 */
#include "SaveProcess.h"

#include "DecoderSpawn.h"
#include "SaverExit.h"
#include "UniqueFd.h"
#include "WireWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A Cancel before Attach finds no pidfd and only sets the flag; the copy loop, the check before
// the spawn or Attach itself then acts on it.
void TSaveControl::Cancel() {
    std::lock_guard guard(FLock);
    if (FCommitted) {
        return;
    }
    FCancelled = true;
    if (FPidFd >= 0) {
        // Through the pidfd the signal cannot reach another process that took the number.
        syscall(SYS_pidfd_send_signal, FPidFd, SIGKILL, nullptr, 0);
    }
}

bool TSaveControl::Cancelled() const {
    std::lock_guard guard(FLock);
    return FCancelled;
}

// Commit and Cancel take the same lock, so exactly one of them wins: either the flag was set first
// and this returns false, or later Cancels return without effect.
bool TSaveControl::Commit() {
    std::lock_guard guard(FLock);
    FCommitted = !FCancelled;
    return FCommitted;
}

int TSaveControl::SaverPid() const {
    std::lock_guard guard(FLock);
    return FPid;
}

// Covers a Cancel that came after the last check before the spawn but before the pidfd was known:
// the kill it could not send is sent here.
bool TSaveControl::Attach(int pidFd, int pid) {
    std::lock_guard guard(FLock);
    FPidFd = pidFd;
    FPid = pid;
    if (FCancelled) {
        syscall(SYS_pidfd_send_signal, FPidFd, SIGKILL, nullptr, 0);
    }
    return !FCancelled;
}

// The control only borrows the pidfd. It must be forgotten before the caller closes it, or a late
// Cancel would use a closed or reused descriptor number.
void TSaveControl::Detach() {
    std::lock_guard guard(FLock);
    FPidFd = -1;
    FPid = -1;
}

namespace {

// The saver's descriptors, in the order of SaverMain.cpp.
constexpr int FirstSaverFd = 3;
constexpr int SaverFds = 4;

// Pixels go to the shared memory this much at a time, so that a Cancel is heard between.
constexpr uint64_t CopyStep = uint64_t{64} << 20;

// A copy of fd above the saver's own numbers, so that no dup2 into them overwrites another.
TFd AboveSaverFds(int fd) {
    return TFd(::fcntl(fd, F_DUPFD_CLOEXEC, FirstSaverFd + SaverFds));
}

// Writes all of size or fails. pwrite may take only part of the data, so pointer and offset
// advance by what was taken; the descriptor's own file position stays unmoved.
bool WriteAt(int fd, const std::byte* data, uint64_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<uint64_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

// Starts the saver with fds as its descriptors 3 to 6 and nothing else open above the standard
// three. Returns -1 when any step of the setup or the spawn fails.
pid_t Spawn(const std::string& executable, const std::array<int, SaverFds>& fds,
            std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // actions whatever the calling thread had set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                 // What a writer prints goes to the program's log, not the user's terminal.
                 posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                 posix_spawnattr_setflags(&attributes,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
                 posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0;
    // dup2 leaves the new descriptor without close-on-exec, so these four outlive the exec while
    // the copies they came from do not.
    for (int i = 0; i < SaverFds && ready; ++i) {
        ready = posix_spawn_file_actions_adddup2(&actions, fds[i], FirstSaverFd + i) == 0;
    }
    ready =
        ready && posix_spawn_file_actions_addclosefrom_np(&actions, FirstSaverFd + SaverFds) == 0;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // An empty environment: nothing from outside steers the writers.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (!ready ||
        posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Reports the counts the saver sends until it ends; its exit status, or -1.
int Follow(pid_t pid, int pidFd, int reports, TSaveControl& control) {
    bool reading = true;
    for (;;) {
        // The pidfd becomes readable when the process ends. Once the pipe is finished only the
        // first entry is polled, as a closed pipe would wake poll again and again.
        std::array<pollfd, 2> watched{pollfd{pidFd, POLLIN, 0}, pollfd{reports, POLLIN, 0}};
        if (::poll(watched.data(), reading ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The pipe goes before the exit, so counts still waiting in it are delivered even when the
        // saver has already ended.
        if (reading && watched[1].revents != 0) {
            uint64_t counts[64];
            const ssize_t got = ::read(reports, counts, sizeof counts);
            if (got <= 0) {
                reading = false;
            } else if (got >= static_cast<ssize_t>(sizeof(uint64_t)) && control.onWritten) {
                // Several counts may have piled up; only the newest matters. A read of 24 bytes
                // holds three, and counts[2] is passed on.
                control.onWritten(counts[got / sizeof(uint64_t) - 1]);
            }
            continue;
        }
        if (watched[0].revents != 0) {
            break;
        }
    }
    int status = 0;
    // Reaps the child, so that no zombie remains. Death by a signal, a Cancel's SIGKILL included,
    // is no normal exit and gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TSaveOutcome SaveInSubprocess(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags, int fileFd,
                              TSaveControl& control, int& error) {
    error = 0;
    const std::optional<TEncodedImage> encoded = EncodeImage(image);
    if (!encoded) {
        return TSaveOutcome::CannotSend;
    }
    const std::string executable = SaverExecutable();
    if (executable.empty()) {
        error = ENOENT;
        return TSaveOutcome::Failed;
    }
    const auto failed = [&error] {
        error = errno;
        return TSaveOutcome::Failed;
    };

    TFd record(::memfd_create("pixmeld-save-record", MFD_CLOEXEC));
    TFd pixels(::memfd_create("pixmeld-save-pixels", MFD_CLOEXEC));
    // The pixel file gets its full size before any block is written, and at least one byte, since
    // a mapping of length 0 is refused.
    if (!record.Valid() || !pixels.Valid() ||
        !WriteAt(record.Get(), encoded->record.data(), encoded->record.size(), 0) ||
        ::ftruncate(pixels.Get(), static_cast<off_t>(std::max<uint64_t>(encoded->pixelBytes, 1))) !=
            0) {
        return failed();
    }
    for (const TPixelBlock& block : encoded->blocks) {
        // A block of 150 MiB goes in steps of 64, 64 and 22 MiB, with a look at the cancel flag
        // before each.
        for (uint64_t done = 0; done < block.size; done += CopyStep) {
            if (control.Cancelled()) {
                return TSaveOutcome::Cancelled;
            }
            const uint64_t size = std::min(CopyStep, block.size - done);
            if (!WriteAt(pixels.Get(), block.data + done, size, block.offset + done)) {
                return failed();
            }
        }
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return failed();
    }
    TFd reportRead(ends[0]);
    TFd reportWrite(ends[1]);
    // The originals may already have numbers from 3 to 6. With the pixels at 3, say, placing the
    // record there first would lose them; copies from 7 up cannot collide.
    std::array<TFd, SaverFds> above{AboveSaverFds(record.Get()), AboveSaverFds(pixels.Get()),
                                    AboveSaverFds(fileFd), AboveSaverFds(reportWrite.Get())};
    std::array<int, SaverFds> fds{};
    for (int i = 0; i < SaverFds; ++i) {
        if (!above[i].Valid()) {
            return failed();
        }
        fds[i] = above[i].Get();
    }
    std::vector<std::string> arguments{std::to_string(format), std::to_string(flags)};
    if (control.pauseMidway) {
        arguments.emplace_back("--pause-midway");
    }
    // The last look before a process exists; a later Cancel is met by Attach or by the kill.
    if (control.Cancelled()) {
        return TSaveOutcome::Cancelled;
    }
    const pid_t pid = Spawn(executable, fds, std::move(arguments));
    if (pid < 0) {
        return failed();
    }
    // Only the saver holds the write end now, so the pipe ends when it does.
    reportWrite.Reset();
    // The copy made for the spawn is a write end too; left open, it would keep the pipe from ever
    // reaching its end.
    above[SaverFds - 1].Reset();
    TFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidFd.Valid()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return failed();
    }
    // From here to Detach a Cancel on another thread kills the saver, which ends the wait in
    // Follow.
    control.Attach(pidFd.Get(), pid);
    const int status = Follow(pid, pidFd.Get(), reportRead.Get(), control);
    control.Detach();

    // Our own flag decides: a writer killed midway may even have reported success.
    if (control.Cancelled()) {
        return TSaveOutcome::Cancelled;
    }
    switch (status) {
    case static_cast<int>(TSaverExit::Saved):
        return TSaveOutcome::Saved;
    case static_cast<int>(TSaverExit::Refused):
        return TSaveOutcome::Refused;
    // The exit status carries no errno, so a general I/O error stands in for the reason.
    case static_cast<int>(TSaverExit::WriteFailed):
        error = EIO;
        return TSaveOutcome::Failed;
    // Unreadable input, a crash or a failed wait ends here, with error left at 0.
    default:
        return TSaveOutcome::Failed;
    }
}

std::string SaverExecutable() {
    namespace fs = std::filesystem;
    std::error_code error;
    // The link names the running executable itself, whatever the working directory or argv[0].
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    std::vector<fs::path> candidates;
    // An executable of a build tree runs the saver of the same build; an installed one the
    // saver beside it, or in the libexec folder of its installation.
#ifdef PIXMELD_BUILD_DIR
    if (IsInsideFolder(self, PIXMELD_BUILD_DIR)) {
        candidates.emplace_back(PIXMELD_SAVER_BUILD_PATH);
    }
#endif
    candidates.push_back(self.parent_path() / "pixmeld-saver");
    candidates.push_back(self.parent_path() / PIXMELD_SAVER_FROM_BIN);
    // The order of the candidates decides: the first that may be executed wins. Normalizing drops
    // any ".." steps from the text of the path only.
    for (const fs::path& candidate : candidates) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
}
