// pixmeld-decoder
//
// Reads one image file for the program, in a process of its own with capped resources and
// no way out but the descriptors it is given (DecoderFds.h): a socket to the program, a
// shared-memory file for the pixels, and the pipe on which the program grants it memory.
// The program starts it ahead of need: it gets ready, locks itself down, says so, and waits
// for its one request, which brings the open file's descriptor; the program caps it first.
// It then reads the image as asked (LoadPipeline.h) and sends it (ImageSending.h). Any
// failure ends the process with a non-zero status, one for each way it fails
// (DecoderExit.h).

#include "Channel.h"
#include "DecoderFds.h"
#include "FileSource.h"
#include "ImageSending.h"
#include "LoadPipeline.h"
#include "LockDown.h"
#include "RecordWriter.h"
#include "SharedHeap.h"
#include "WarmUp.h"

#include <FreeImage.h>

#include <optional>
#include <unistd.h>

namespace {

// Says once, on the error output the decoder shares with the program, that this machine
// lets the decoder see the file system's names. Written before any file is read, so it
// cannot come from a file.
void ReportConfinement(TConfinement confinement) {
    if (confinement == TConfinement::Full)
        return;
    static constexpr char Note[] =
        "pixmeld-decoder: no user namespace on this machine; the image reader is confined by "
        "its system-call filter alone and can see which files exist\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, Note, sizeof Note - 1);
}

} // namespace

int main(int argc, char**) {
    if (argc != 1)
        Finish(TDecoderExit::BadArguments);
    TLockDown lockDown;
    if (!SealProcess() || !lockDown.Prepare(DecoderSocketFd))
        Finish(TDecoderExit::SandboxFailed);
    PreloadFiles();
    WarmUp();
    // Locked down while it waits: all it has had so far is the program's. The program caps
    // its memory and time before it sends the file, and once the file is here nothing more
    // can come in.
    const std::optional<TConfinement> confinement = lockDown.Apply();
    if (!confinement)
        Finish(TDecoderExit::SandboxFailed);
    ReportConfinement(*confinement);
    // After the lock-down, which takes a process of one thread.
    StartPopulating();
    if (!WriteAll(DecoderSocketFd, EncodeReady()))
        Finish(TDecoderExit::NoRequest);
    TRequest request{};
    const int fd = ReceiveRequest(DecoderSocketFd, request);
    if (fd < 0)
        Finish(TDecoderExit::NoRequest);
    if (!EndRequests(DecoderSocketFd))
        Finish(TDecoderExit::SandboxFailed);
    TFileSource source(fd);
    TDecodedFacts facts;
    const TFreeImagePtr image = LoadRequested(source, request, facts);
    SendImage(image.get(), facts);
}
