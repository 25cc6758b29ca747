// In the program: starts and ends decoder processes; trusts only the executable it finds itself.
#include "DecoderSpawn.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The decoder's descriptors 0 to 5 are set by number, so the ones handed to it must lie
// above them or one dup2 could overwrite another.
constexpr int DecoderSocketFd = 3;
constexpr int DecoderPixelFd = 4;
constexpr int DecoderGrantFd = 5;
TFd AboveDecoderFds(int fd) {
    TFd original(fd);
    if (fd < 0 || fd > DecoderGrantFd)
        return original;
    return TFd(fcntl(fd, F_DUPFD_CLOEXEC, DecoderGrantFd + 1));
}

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

pid_t Spawn(const std::string& executable, int socketFd, int pixelFd, int grantFd) {
    TSpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    const bool ready =
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        // What a loader prints is the file's doing: it must not reach the user's terminal.
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, socketFd, DecoderSocketFd) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, pixelFd, DecoderPixelFd) == 0 &&
        posix_spawn_file_actions_adddup2(&setup.actions, grantFd, DecoderGrantFd) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, DecoderGrantFd + 1) == 0 &&
        // Nothing the program set up for signals carries over.
        posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0;
    if (!ready)
        return -1;

    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    // An empty environment: nothing from outside steers the loaders.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv, envp) != 0)
        return -1;
    return pid;
}

int PidFdOpen(pid_t pid) {
    // glibc's wrapper lacks C linkage in C++ here.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

void KillDecoder(int pidFd) {
    // Only through the pidfd: a bare number may by now name another process.
    if (pidFd >= 0)
        syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
}

std::unique_ptr<TStartedDecoder> StartDecoder(const std::string& executable) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    auto decoder = std::make_unique<TStartedDecoder>();
    decoder->socket = AboveDecoderFds(ends[0]);
    const TFd theirs = AboveDecoderFds(ends[1]);
    decoder->pixels =
        AboveDecoderFds(memfd_create("pixmeld-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int grants[2];
    if (pipe2(grants, O_CLOEXEC) != 0)
        return nullptr;
    decoder->grantsReader = AboveDecoderFds(grants[0]);
    decoder->grants = AboveDecoderFds(grants[1]);
    if (!decoder->socket.Valid() || !theirs.Valid() || !decoder->pixels.Valid() ||
        !decoder->grants.Valid() || !decoder->grantsReader.Valid())
        return nullptr;
    decoder->pid =
        Spawn(executable, theirs.Get(), decoder->pixels.Get(), decoder->grantsReader.Get());
    if (decoder->pid <= 0)
        return nullptr;
    decoder->pidFd = TFd(PidFdOpen(decoder->pid));
    if (!decoder->pidFd.Valid()) {
        // Not reaped yet, so the number is still the decoder's; without a pidfd it could
        // not be stopped safely later.
        kill(decoder->pid, SIGKILL);
        waitpid(decoder->pid, nullptr, 0);
        return nullptr;
    }
    return decoder;
}

bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // The build folder may have been named to CMake through a link, while the running
    // program's path is always the real one.
    std::error_code error;
    const fs::path realFile = fs::weakly_canonical(file, error);
    if (error)
        return false;
    const fs::path realFolder = fs::canonical(folder, error);
    if (error)
        return false;
    const auto [folderEnd, fileAt] =
        std::mismatch(realFolder.begin(), realFolder.end(), realFile.begin(), realFile.end());
    return folderEnd == realFolder.end() && fileAt != realFile.end();
}

std::string DecoderExecutable() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::vector<fs::path> candidates;
    // An executable of a build tree runs the decoder of the same build; an installed one
    // the decoder beside it, or in the libexec folder of its installation.
#ifdef PIXMELD_BUILD_DIR
    if (IsInsideFolder(self, PIXMELD_BUILD_DIR))
        candidates.emplace_back(PIXMELD_DECODER_BUILD_PATH);
#endif
    candidates.push_back(self.parent_path() / "pixmeld-decoder");
    candidates.push_back(self.parent_path() / PIXMELD_DECODER_FROM_BIN);
    for (const fs::path& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    return {};
}
