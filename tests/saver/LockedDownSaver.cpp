// Test process; trusts nothing: it plays a saver taken over by the metadata it was sent.
//
// locked_down_saver ATTACK NEW-FILE
//
// Started as the program starts its saver (3: the image's record, 4: its pixels, 5: the file
// to write), it caps and locks itself down exactly as the saver does, for an image of a
// megapixel, and then tries one way out; NEW-FILE is where it tries to make a file. Its exit
// status: 0 the attack worked, 1 it was
// refused; the filter may kill it instead.
#include "SaverLockDown.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int OutputFd = 5;

int Result(bool escaped) {
    return escaped ? 0 : 1;
}

int Attack(std::string_view name, const char* newFile, const TSaverCaps& caps) {
    // Raw system calls, so that no library stands between the attack and the filter.
    if (name == "open-file")
        return Result(syscall(SYS_openat, AT_FDCWD, "/etc/hostname", O_RDONLY) >= 0);
    if (name == "create-file")
        return Result(syscall(SYS_openat, AT_FDCWD, newFile, O_WRONLY | O_CREAT, 0600) >= 0);
    if (name == "name-its-file") {
        char path[256];
        return Result(syscall(SYS_readlink, "/proc/self/fd/5", path, sizeof path) > 0);
    }
    if (name == "start-program") {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        return Result(syscall(SYS_execve, argv[0], argv, nullptr) == 0);
    }
    if (name == "start-process")
        return Result(syscall(SYS_fork) >= 0);
    if (name == "reach-network")
        return Result(syscall(SYS_socket, AF_INET, SOCK_STREAM, 0) >= 0);
    if (name == "raise-own-limit") {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        return Result(syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, &unlimited, nullptr) == 0);
    }
    if (name == "write-past-its-cap") {
        const char byte = 'x';
        return Result(pwrite(OutputFd, &byte, 1, static_cast<off_t>(caps.fileBytes)) == 1);
    }
    if (name == "write-its-file") {
        const char bytes[] = "what a saver writes";
        return Result(write(OutputFd, bytes, sizeof bytes) == sizeof bytes);
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const TSaverCaps caps = SaverCaps(uint64_t{3} << 20, uint64_t{1} << 20);
    if (!LockDownSaver(caps))
        return 3;
    return Attack(argv[1], argv[2], caps);
}
