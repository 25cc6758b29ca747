// Decoder process; says only what it knows.
#include "Channel.h"

#include "DecoderFds.h"
#include "RecordWriter.h"

#include <cerrno>
#include <unistd.h>

// Carries the decoder's records to the program over one socket and ends the process when that
// fails. Send and AwaitMemory return only on success, so their callers have no error to handle.
[[noreturn]] void Finish(TDecoderExit code) {
    _exit(static_cast<int>(code));
}

bool WriteAll(int fd, std::span<const std::byte> bytes, uint64_t offset, bool positioned) {
    while (!bytes.empty()) {
        const ssize_t written =
            positioned ? pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset))
                       : write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure too, since retrying it might never end.
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(written));
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

void Send(std::span<const std::byte> record) {
    if (!WriteAll(DecoderSocketFd, record))
        Finish(TDecoderExit::SendFailed);
}

void AwaitMemory() {
    Send(EncodeMemoryWanted());
    char go = 0;
    ssize_t got;
    while ((got = read(DecoderGrantFd, &go, 1)) < 0 && errno == EINTR) {
    }
    // Zero means the other end of the pipe has closed, so no grant can come.
    if (got != 1)
        Finish(TDecoderExit::SendFailed);
}

void SendWarning(FREE_IMAGE_FORMAT, const char* message) {
    static uint32_t sent = 0;
    // Empty messages do not use up the limit.
    if (message == nullptr || *message == '\0' || sent == MaxWarnings)
        return;
    ++sent;
    Send(EncodeWarning(message));
}
