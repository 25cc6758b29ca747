// In the program: starts its helper processes and ends them; trusts none of them, and only
// the executable it names itself.
#pragma once

#include "UniqueFd.h"

#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

// A helper process started, reached through its pidfd: a bare process number may by the
// time it is used name another process.
struct THelperProcess {
    pid_t pid = -1;
    TFd pidFd;
};

// Starts executable as a helper, with arguments after its name: descriptors become its 3,
// 4, ... in order, /dev/null its 0, 1 and 2 (what a library prints is not the user's), and
// nothing else is inherited; the signals are at their defaults, and the environment is empty,
// so that nothing from outside steers it. It starts on processors of the machine at most (0:
// all), so that the thread pools its libraries size as they load (OpenMP's) are no larger.
// Nothing when it cannot be started.
std::optional<THelperProcess> StartHelper(const std::string& executable,
                                          std::span<const int> descriptors,
                                          std::span<const std::string> arguments = {},
                                          unsigned processors = 0);

// Kills the helper at once, through its pidfd; nothing for a descriptor of none.
void KillHelper(int pidFd);
