// The decoder's shared heap, run by a process built as the decoder is (its allocator
// replaces the C library's, which a test process under a sanitizer cannot have).
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SharedHeap : public testing::TestWithParam<const char*> {};

TEST_P(SharedHeap, HoldsWhatTheCallerWrote) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(PIXMELD_SHARED_HEAP_PROBE_PATH, PIXMELD_SHARED_HEAP_PROBE_PATH, GetParam(), nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // 1: bytes left that should be gone, 2: not from the shared heap.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A buffer written, grown into a fresh block (which copies it), and cleared whole; a new
// block written in part, then cleared whole: neither clear may be taken for the one
// FreeImage makes of a block just allocated.
INSTANTIATE_TEST_SUITE_P(Cases, SharedHeap,
                         testing::Values("grown-then-cleared", "written-in-part-then-cleared"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
