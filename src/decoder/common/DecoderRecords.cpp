// The decoder and the program's client; the request is the program's, and trusted.
#include "DecoderRecords.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <type_traits>

// Sent as they are: every byte a field.
static_assert(std::has_unique_object_representations_v<TRequest>);
// Holds because of the reserved field: without it the fields would end at byte 20, and the 8-byte
// alignment of bytesRead would add four bytes of padding.
static_assert(std::has_unique_object_representations_v<TDecodedFacts>);

namespace {

// A message of one request with room for one descriptor.
struct TRequestMessage {
    // Aligned as a cmsghdr because the CMSG macros hand out pointers to one inside this buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part;
    msghdr message{};

    // iovec has no const form, hence the cast. ReceiveRequest passes a request that it may write
    // to, which recvmsg then fills through the same pointer.
    explicit TRequestMessage(const TRequest& request)
        : part{const_cast<TRequest*>(&request), sizeof request} {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        // Must be set before CMSG_FIRSTHDR is used to build a message, as that gives null when the
        // length has no room for a header.
        message.msg_controllen = sizeof control;
    }
    // The message points into itself.
    TRequestMessage(const TRequestMessage&) = delete;
    TRequestMessage& operator=(const TRequestMessage&) = delete;
};

} // namespace

bool SendRequest(int socket, const TRequest& request, int fileFd) {
    TRequestMessage sending(request);
    cmsghdr* header = CMSG_FIRSTHDR(&sending.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the padding at the end that CMSG_SPACE counts for the buffer.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fileFd, sizeof fileFd);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a closed peer an error returned here, where SIGPIPE would by default
        // end the process.
        sent = sendmsg(socket, &sending.message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof request);
}

int ReceiveRequest(int socket, TRequest& request) {
    TRequestMessage received(request);
    ssize_t got;
    do {
        // MSG_WAITALL waits for the whole request where a stream would hand over a part; the
        // descriptor arrives close-on-exec.
        got = recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
    // A peer that closed gives 0 bytes and fails the first test. The exact cmsg_len admits one
    // descriptor and no more. request may already be overwritten when -1 is returned.
    if (got != static_cast<ssize_t>(sizeof request) || request.magic != RequestMagic ||
        (received.message.msg_flags & MSG_CTRUNC) != 0 || !header ||
        header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    // The descriptor is a new one in this process, and the caller's to close.
    return fd;
}
