#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <vector>

// Readies this process to be capped: no core dumps (nor a dumpable process, as a core dump
// through a pipe ignores the core limit), killed when its parent ends, and a file grown
// past its cap fails to grow rather than kill the process.
bool SealProcess();

// From here on the process may only compute, use memory, and read and write the
// descriptors it already holds: no file can be opened, no program started, no network
// reached. Any other system call kills the process.
bool LockDown();

// The same in two steps: the filter is built, then applied. Given a socket, the filter also
// lets the process receive on it, and shut its receiving side: so it can be applied while
// the process waits for its file, at no cost to the open, and once EndRequests has shut that
// side nothing more can come in, and the process is held exactly as by LockDown. Prepare in
// the process that applies it.
class TLockDown {
public:
    bool Prepare(int requestSocket = -1);
    bool Apply() const;

private:
    std::vector<sock_filter> FProgram;
};

// Shuts the receiving side of the socket a TLockDown was prepared with.
bool EndRequests(int requestSocket);
