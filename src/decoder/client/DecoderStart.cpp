// In the program: starts decoder processes; trusts only the executable it finds itself.
#include "DecoderStart.h"

#include "DecoderFds.h"
#include "HelperLookup.h"
#include "LockDown.h"

#include <array>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// Creates the decoder's socket pair, pixel file and grant pipe before the process exists, then
// passes its three descriptors to StartHelper in the order the assertion fixes. The program's ends
// stay in the returned TStartedDecoder, which TDecoderSession later uses to send the file, grant
// memory and read records. Any step that fails gives a null pointer.
std::unique_ptr<TStartedDecoder> StartDecoder(const std::string& executable) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    auto decoder = std::make_unique<TStartedDecoder>();
    decoder->socket = TFd(ends[0]);
    // Held only in this function: a copy kept open here would keep the program from reading end of
    // file once the decoder closes its own.
    const TFd theirs(ends[1]);
    decoder->pixels = TFd(memfd_create("pixmeld-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int grants[2];
    if (pipe2(grants, O_CLOEXEC) != 0)
        return nullptr;
    decoder->grantsReader = TFd(grants[0]);
    decoder->grants = TFd(grants[1]);
    if (!decoder->pixels.Valid())
        return nullptr;
    // In the order of their numbers there.
    static_assert(DecoderSocketFd == 3 && DecoderPixelFd == 4 && DecoderGrantFd == 5);
    const std::array<int, 3> given{theirs.Get(), decoder->pixels.Get(),
                                   decoder->grantsReader.Get()};
    std::optional<THelperProcess> process = StartHelper(executable, given, {}, ProcessorsAllowed);
    if (!process)
        return nullptr;
    decoder->pid = process->pid;
    decoder->pidFd = std::move(process->pidFd);
    return decoder;
}

std::string DecoderExecutable() {
    return HelperExecutable("pixmeld-decoder");
}
