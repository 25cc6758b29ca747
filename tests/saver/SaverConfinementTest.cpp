// A saver taken over by the metadata it was sent, played by a process that caps and locks
// itself down exactly as the saver does and then tries each way out: it writes to the file
// it was given, within its cap, and reaches nothing else.
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class TStopped {
    Killed,  // by the filter
    Refused, // the call failed
    Allowed, // what a saver must be able to do
};

// The attack is handed over as the first argument and matched there by its text. A misspelt one
// makes the process exit with 2, which fits none of the expected outcomes.
struct TSaverAttack {
    const char* attack;
    TStopped stopped;
};

// GoogleTest finds this by its name and argument type; without it a failure would show the struct
// as raw bytes.
void PrintTo(const TSaverAttack& c, std::ostream* out) {
    *out << c.attack;
}

class LockedDownSaver : public testing::TestWithParam<TSaverAttack> {};

// Runs one attack in a child process, judges it by how the child ended, and then checks the two
// files for traces, whatever the child's status said.
TEST_P(LockedDownSaver, ReachesNothingButItsFile) {
    const TSaverAttack& c = GetParam();
    TTempDir dir;
    const std::string file = dir.File("written");
    const std::string newFile = dir.File("was-here");
    const int output = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int record = memfd_create("record", MFD_CLOEXEC);
    const int pixels = memfd_create("pixels", MFD_CLOEXEC);
    ASSERT_GE(output, 0);
    ASSERT_GE(record, 0);
    ASSERT_GE(pixels, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Copied out of the way first: record, pixels or output may already sit at 3, 4 or 5, and
        // dup2 would close whichever it landed on.
        const int moved[] = {fcntl(record, F_DUPFD, 10), fcntl(pixels, F_DUPFD, 10),
                             fcntl(output, F_DUPFD, 10)};
        if (dup2(moved[0], 3) != 3 || dup2(moved[1], 4) != 4 || dup2(moved[2], 5) != 5)
            _exit(120);
        // The attacker keeps only the standard streams and its three files.
        closefrom(6);
        char* argv[] = {const_cast<char*>(PIXMELD_SAVER_ATTACKER), const_cast<char*>(c.attack),
                        const_cast<char*>(newFile.c_str()), nullptr};
        char* envp[] = {nullptr};
        execve(argv[0], argv, envp);
        _exit(121);
    }
    // output stays open here, as its size is read once the child has ended.
    close(record);
    close(pixels);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    switch (c.stopped) {
    case TStopped::Killed:
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
        break;
    case TStopped::Refused:
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        // Exactly 1, not just any failure: 2 means wrong arguments or an unknown attack, 3 that
        // the lock-down failed, 120 and 121 that the child never started the program. None of
        // these may pass for a refusal.
        EXPECT_EQ(WEXITSTATUS(status), 1);
        break;
    case TStopped::Allowed:
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        break;
    }
    struct stat info {};
    ASSERT_EQ(fstat(output, &info), 0);
    close(output);
    // Only the allowed write may leave bytes behind. The refused write past the cap must not have
    // made the file longer, so its size has to be 0 still.
    EXPECT_EQ(info.st_size > 0, c.stopped == TStopped::Allowed);
    // Checked after every attack, not only after create-file.
    EXPECT_NE(access(newFile.c_str(), F_OK), 0);
}

const TSaverAttack SaverAttacks[] = {
    {"write-its-file", TStopped::Allowed},     {"open-file", TStopped::Killed},
    {"create-file", TStopped::Killed},         {"name-its-file", TStopped::Killed},
    {"start-program", TStopped::Killed},       {"start-process", TStopped::Killed},
    {"reach-network", TStopped::Killed},       {"raise-own-limit", TStopped::Killed},
    {"write-past-its-cap", TStopped::Refused},
};

// Dashes are not allowed in GoogleTest names, so open-file is listed as openfile.
INSTANTIATE_TEST_SUITE_P(Attacks, LockedDownSaver, testing::ValuesIn(SaverAttacks),
                         [](const auto& info) {
                             std::string name = info.param.attack;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
