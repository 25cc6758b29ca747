// A saver for tests only: started as the program starts its saver, it writes a first line to
// the file it is given, "pid N", and then waits for ever, so that a save is caught midway
// whatever the machine's speed. Never installed; the program reaches it only when a test's
// window names it.
#include <cstdio>
#include <unistd.h>

int main() {
    constexpr int OutputFd = 5;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "pid %d\n", static_cast<int>(getpid()));
    if (length <= 0 || write(OutputFd, line, static_cast<size_t>(length)) != length)
        return 2;
    for (;;)
        pause();
}
