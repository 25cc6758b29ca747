// A saver for tests only, started as the program starts its saver, from a link to it in a
// folder of the test's: it leaves "ready" in that folder and waits for "go" there before
// the real saver takes over, so that a test can do to the target's folder what someone else
// would while a save is under way, at exactly that moment. Never installed.
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 1)
        return 120;
    std::string folder = argv[0];
    folder.erase(folder.rfind('/') + 1);
    const int ready = open((folder + "ready").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (ready < 0)
        return 121;
    close(ready);
    // A handshake, not a timer: the test says when.
    while (access((folder + "go").c_str(), F_OK) != 0)
        usleep(10000);
    argv[0] = const_cast<char*>(PIXMELD_SAVER);
    execv(argv[0], argv);
    return 122;
}
