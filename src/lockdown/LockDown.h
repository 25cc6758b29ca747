// The helper processes; trusts nothing that runs after the lock-down, which is built to hold
// against code a hostile file has taken over.
#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <optional>
#include <vector>

// Readies this process to be capped: no core dumps (nor a dumpable process, as a core dump
// through a pipe ignores the core limit), killed when its parent ends, and a file grown
// past its cap fails to grow rather than kill the process.
bool SealProcess();

// The processors a locked-down process runs on at most, and so the threads of work its
// loaders start (OpenMP's, dav1d's follow them): LibRaw's demosaicing, the one loader here
// that starts threads, starts one fewer than its processors.
inline constexpr unsigned ProcessorsAllowed = 4;
// The threads it may hold in all, its first included: the loaders' on ProcessorsAllowed, the
// decoder's populating thread, and room to spare. So many of its user's process slots it can
// take at most, where the kernel counts its threads apart (Full), or more than the user held
// as it locked itself down (FilterOnly); a process of root's is exempt from such a count.
inline constexpr unsigned ThreadsAllowed = 8;

// How far a lock-down reaches on this machine.
enum class TConfinement {
    // The filter, in a user and mount namespace of its own whose file system holds nothing:
    // no path names anything.
    Full,
    // The filter alone, where the machine gives no unprivileged user namespace (turned off,
    // or refused inside a container): a path can still be looked at with stat, though no
    // file can be opened.
    FilterOnly,
};

// From here on the process may only compute, use memory, start ThreadsAllowed threads on
// ProcessorsAllowed processors, and read and write the descriptors it already holds: no
// file can be opened, no program started, no network reached, no other process signalled
// or looked at, no limit raised. Any other system call kills the process. The process must
// have one thread only. descriptorsToCome more may come to it than it holds now. Nothing
// when the filter could not be applied.
std::optional<TConfinement> LockDown(int descriptorsToCome = 1);

// The same in two steps: the filter is built, then applied. Given a socket, the filter also
// lets the process receive on it, and shut its receiving side: so it can be applied while
// the process waits for its file, at no cost to the open, and once EndRequests has shut that
// side nothing more can come in, and the process is held exactly as by LockDown. Prepare in
// the process that applies it.
class TLockDown {
public:
    bool Prepare(int requestSocket = -1);
    // Everything the process will need from the file system must be loaded before this.
    // From then on it may hold descriptorsToCome more than it holds now: the file's.
    std::optional<TConfinement> Apply(int descriptorsToCome = 1) const;

private:
    std::vector<sock_filter> FProgram;
};

// Shuts the receiving side of the socket a TLockDown was prepared with.
bool EndRequests(int requestSocket);
