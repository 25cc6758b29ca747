// The frames of animated files are read and composited under the decoder's lock-down: a
// process locked down as the decoder is reads each, and its filter, which kills it for any
// call it refuses, lets it end of itself.
#include "ImageTesting.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string Folder = std::string(PIXMELD_FIXTURES) + "/animation/";

// How locked_down_frames ended with path: its exit status, or 128 and the signal that
// killed it.
int ReadLockedDown(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(PIXMELD_LOCKED_DOWN_FRAMES_PATH, PIXMELD_LOCKED_DOWN_FRAMES_PATH, path.c_str(),
              nullptr);
        _exit(121);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LockedDownFrames : public testing::TestWithParam<const char*> {};

TEST_P(LockedDownFrames, AreAllReadWithinTheFilter) {
    EXPECT_EQ(ReadLockedDown(Folder + GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, LockedDownFrames,
                         testing::Values("dispose.gif", "loop1.gif", "apngasm.png", "apng-ops.png",
                                         "apng-hidden-default.png", "img2webp.webp",
                                         "gif2webp.webp", "still.webp", "ffmpeg-rgba16.png",
                                         "ffmpeg-grey.png"),
                         [](const auto& info) { return TestNameOf(info.param); });

// A file cut in a frame ends the reading within the filter too: the frames before the cut
// are read, and the process says that fewer came than the file counts.
TEST(LockedDownFrames, ACutFileEndsWithinTheFilter) {
    std::vector<std::byte> bytes = ReadFileBytes(Folder + "apng-ops.png");
    bytes.resize(bytes.size() * 3 / 4);
    TTempDir dir;
    const std::string path = dir.File("cut.png");
    WriteFileBytes(path, bytes);
    EXPECT_EQ(ReadLockedDown(path), 1);
}

} // namespace
