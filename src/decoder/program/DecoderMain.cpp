// pixmeld-decoder
//
// Reads one image file for the program, in a process of its own with capped resources and
// no way out but the descriptors it is given (DecoderFds.h): a socket to the program, a
// shared-memory file for the pixels, and the pipe on which the program grants it memory. The
// program starts it ahead of need: it gets ready, locks itself down, says so, and waits for its one
// request, which brings the open file's descriptor; the program caps it first. It then
// reports the format detected from the content, declares the image's layout from a header
// read, asks for the memory the image needs if it holds less, loads the file with that
// format, or with the request's extension format when detection found none, and sends the
// image (see WireWriter.h). Any failure ends the process with a non-zero status, one for each
// way it fails (DecoderExit.h).
//
// A loader that goes on reading long after the end of the file is reading a truncated
// file as if it were whole: its image would be made mostly of bytes that are not there,
// and some loaders spin through such files for minutes. The load is stopped then.

#include "ClaimRatio.h"
#include "CmykConversion.h"
#include "DecoderExit.h"
#include "DecoderFds.h"
#include "FileBytes.h"
#include "ImageWriter.h"
#include "MemoryBudget.h"
#include "Orientation.h"
#include "PageCount.h"
#include "PngChunks.h"
#include "ProfileCheck.h"
#include "RecordWriter.h"
#include "Sandbox.h"
#include "SharedHeap.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <optional>
#include <span>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes a loader may ask for beyond the end of the file: the file's size, and at least
// this much, which covers the read-ahead of the libraries (OpenJPEG asks for 1 MiB at a
// time, and again after the end).
constexpr uint64_t MinPastEndAllowance = uint64_t{16} << 20;

constexpr uint64_t ProgressStep = uint64_t{4} << 20;

// Pixels to write below which the program is told of the image only once they are all there.
constexpr uint64_t SmallImageBytes = uint64_t{1} << 20;

// Memory faulted in ahead for the image whatever the file's size.
constexpr uint64_t MinPopulate = uint64_t{16} << 20;

// How often the reading position is reported: about a hundred times a file, and never for
// less than this.
constexpr uint64_t MinReadingStep = uint64_t{256} << 10;

bool WriteAll(int fd, std::span<const std::byte> bytes, uint64_t offset, bool positioned) {
    while (!bytes.empty()) {
        const ssize_t written = positioned ? pwrite(fd, bytes.data(), bytes.size(), offset)
                                           : write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(written);
        offset += written;
    }
    return true;
}

// Leaves without running exit handlers or destructors: they may need calls the filter
// forbids, and there is nothing left to tidy that the kernel does not.
[[noreturn]] void Finish(TDecoderExit code) {
    _exit(static_cast<int>(code));
}

struct TSource {
    FILE* file;
    uint64_t size = 0;
    uint64_t pastEnd = 0;
    uint64_t pastEndAllowance = UINT64_MAX;
    // Where the loader reads, kept here as ftell would cost a system call a read.
    uint64_t position = 0;
    uint64_t reported = 0;
    uint64_t reportStep = UINT64_MAX;
};

// The same stdio calls FreeImage makes when it opens a file by name, counting what is asked
// for beyond the end, and telling the program how far the loader has got.
unsigned ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* source = static_cast<TSource*>(handle);
    const size_t got = std::fread(buffer, size, count, source->file);
    if (got < count && std::feof(source->file)) {
        source->pastEnd += uint64_t{count - got} * size;
        if (source->pastEnd > source->pastEndAllowance)
            Finish(TDecoderExit::ReadPastEnd);
    }
    source->position += uint64_t{got} * size;
    if (source->position >= source->reported + source->reportStep) {
        source->reported = source->position;
        if (!WriteAll(DecoderSocketFd, EncodeReading(source->position), 0, false))
            Finish(TDecoderExit::SendFailed);
    }
    return static_cast<unsigned>(got);
}
unsigned WriteProc(void*, unsigned, unsigned, fi_handle) {
    return 0;
}
int SeekProc(fi_handle handle, long offset, int origin) {
    auto* source = static_cast<TSource*>(handle);
    const int result = std::fseek(source->file, offset, origin);
    if (result == 0) {
        const long at = std::ftell(source->file);
        source->position = at < 0 ? 0 : static_cast<uint64_t>(at);
    }
    return result;
}
long TellProc(fi_handle handle) {
    return static_cast<long>(static_cast<TSource*>(handle)->position);
}

// What FreeImage says while it reads the file goes to the program, which tells the user of
// a file that ended early; only the first few messages, as a file may make a loader say
// the same thing for every row.
void SendWarning(FREE_IMAGE_FORMAT, const char* message) {
    static uint32_t sent = 0;
    if (message == nullptr || *message == '\0' || sent == MaxWarnings)
        return;
    ++sent;
    if (!WriteAll(DecoderSocketFd, EncodeWarning(message), 0, false))
        Finish(TDecoderExit::SendFailed);
}

// The program opened the file and refused what is not a regular file; a FIFO or a device
// may never end, and a folder has no bytes, so this side makes sure too.
FILE* UseInput(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        Finish(TDecoderExit::NotRegularFile);
    FILE* file = fdopen(fd, "rb");
    if (!file)
        Finish(TDecoderExit::NotOpened);
    return file;
}

// Whether the pixels a header declares could come from a file of this size.
bool ClaimFitsFile(FREE_IMAGE_FORMAT format, FIBITMAP* header, uint64_t fileSize) {
    const uint64_t bound = MaxPixelsPerByte(format);
    const uint64_t pixels = uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
    return bound == 0 || pixels / std::max<uint64_t>(fileSize, 1) < bound;
}

// Whether the memory this process may hold covers the load of an image of imageBytes;
// never, while it may have more, for an image it could not declare.
bool HoldsMemoryFor(std::optional<uint64_t> imageBytes) {
    rlimit address{}, shared{};
    if (getrlimit(RLIMIT_AS, &address) != 0 || getrlimit(RLIMIT_FSIZE, &shared) != 0)
        return false;
    if (address.rlim_cur == address.rlim_max && shared.rlim_cur == shared.rlim_max)
        return true;
    if (!imageBytes)
        return false;
    const TMemoryCaps needed = SplitMemory(MemoryForImage(*imageBytes));
    return needed.sharedBytes <= shared.rlim_cur && needed.addressBytes <= address.rlim_cur;
}

// Asks the program for the memory of the image declared, or of one it could not declare, and
// waits until it has allowed what it will.
void AwaitMemory() {
    if (!WriteAll(DecoderSocketFd, EncodeMemoryWanted(), 0, false))
        Finish(TDecoderExit::SendFailed);
    char go = 0;
    ssize_t got;
    while ((got = read(DecoderGrantFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1)
        Finish(TDecoderExit::SendFailed);
}

// Reads the file from its start; the allowance past its end counts afresh for each read.
TFreeImagePtr Load(FREE_IMAGE_FORMAT format, FreeImageIO& io, TSource& source, int flags) {
    if (SeekProc(&source, 0, SEEK_SET) != 0)
        return nullptr;
    source.pastEnd = 0;
    try {
        return TFreeImagePtr(FreeImage_LoadFromHandle(format, &io, &source, flags));
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
        return nullptr;
    } catch (...) {
        // Some loaders let their own errors escape.
        return nullptr;
    }
}

// Maps the code and constants of the program and its libraries now, in one call each,
// rather than a page fault at a time during the first load; done while waiting, it costs
// the open nothing.
void MapCodeAhead() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
                    continue;
                const uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~uintptr_t{4095};
                const uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
                madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
            }
            return 0;
        },
        nullptr);
}

// The stack a load uses, touched now: a fresh process pays a fault for each page it first
// touches, which on some virtual machines costs more than decoding a small image.
constexpr size_t WarmStackBytes = size_t{256} << 10;

__attribute__((noinline)) void WarmStack() {
    std::byte stack[WarmStackBytes];
    for (size_t i = 0; i < WarmStackBytes; i += 4096)
        stack[i] = std::byte{0};
    // The writes must happen though nothing reads them.
    asm volatile("" : : "r"(stack) : "memory");
}

// Detects and loads a tiny image of each of the commonest formats, made here, so that the
// first pass through that code, which costs several times a later one, is not the user's.
void WarmCommonLoads() {
    const TFreeImagePtr sample(FreeImage_Allocate(16, 16, 24));
    if (!sample)
        return;
    for (const FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_JPEG}) {
        FIMEMORY* memory = FreeImage_OpenMemory();
        if (!memory)
            return;
        if (FreeImage_SaveToMemory(format, sample.get(), memory, 0)) {
            FreeImage_SeekMemory(memory, 0, SEEK_SET);
            const FREE_IMAGE_FORMAT detected = FreeImage_GetFileTypeFromMemory(memory, 0);
            for (const int flags : {FIF_LOAD_NOPIXELS, 0}) {
                FreeImage_SeekMemory(memory, 0, SEEK_SET);
                FreeImage_Unload(FreeImage_LoadFromMemory(detected, memory, flags));
            }
        }
        FreeImage_CloseMemory(memory);
    }
}

// Everything the decoder will need from the file system is read here: once locked down it
// sees none. LibRaw converts a TIFF's dates with mktime, on every file with a TIFF
// signature. Without TZ, glibc opens /etc/localtime on the first call and stats it on each
// later one; naming that file reads it once, and later calls see TZ unchanged and touch no
// file.
void PreloadFiles() {
    setenv("TZ", ":/etc/localtime", 1);
    tzset();
    LoadStandardCmykProfile();
}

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

// Done while the decoder waits, all this costs the open nothing. The allocator's settings
// stay as they are: a loader that reads past the end of a large block must still meet
// unmapped memory there, and stop.
void WarmUp() {
    WarmStack();
    WarmCommonLoads();
}

} // namespace

int main(int argc, char**) {
    if (argc != 1)
        Finish(TDecoderExit::BadArguments);
    TLockDown lockDown;
    if (!SealProcess() || !lockDown.Prepare(DecoderSocketFd))
        Finish(TDecoderExit::SandboxFailed);
    PreloadFiles();
    MapCodeAhead();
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
    if (!WriteAll(DecoderSocketFd, EncodeReady(), 0, false))
        Finish(TDecoderExit::NoRequest);
    TRequest request{};
    const int fd = ReceiveRequest(DecoderSocketFd, request);
    if (fd < 0)
        Finish(TDecoderExit::NoRequest);
    if (!EndRequests(DecoderSocketFd))
        Finish(TDecoderExit::SandboxFailed);
    FILE* file = UseInput(fd);
    FreeImage_SetOutputMessage(SendWarning);

    FreeImageIO io{ReadProc, WriteProc, SeekProc, TellProc};
    TSource source{file};
    const FREE_IMAGE_FORMAT detected = FreeImage_GetFileTypeFromHandle(&io, &source, 0);
    if (!WriteAll(DecoderSocketFd, EncodeDetected(detected), 0, false))
        Finish(TDecoderExit::SendFailed);

    const auto format = detected != FIF_UNKNOWN
                            ? detected
                            : static_cast<FREE_IMAGE_FORMAT>(request.extensionFormat);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        Finish(TDecoderExit::NotReadable);
    struct stat info {};
    if (fstat(fileno(file), &info) != 0)
        Finish(TDecoderExit::LoadFailed);
    source.size = static_cast<uint64_t>(info.st_size);
    source.pastEndAllowance = std::max<uint64_t>(MinPastEndAllowance, source.size);

    source.pastEnd = 0;
    if (const uint32_t pages = CountPagesUpTo(format, io, &source, PagesCountedUpTo);
        pages > 1 && !WriteAll(DecoderSocketFd, EncodePages(pages), 0, false))
        Finish(TDecoderExit::SendFailed);
    // A header-only read first, where the format has one, so the program can allocate the
    // image while this process decodes it.
    const int flags = LoadFlags(format, request.flags, request.requests);
    std::optional<uint64_t> declaredBytes;
    if (FreeImage_FIFSupportsNoPixels(format) && (flags & FIF_LOAD_NOPIXELS) == 0) {
        const TFreeImagePtr header = Load(format, io, source, flags | FIF_LOAD_NOPIXELS);
        // A header that cannot be read in the memory allowed before any declaration is
        // damaged, and the whole load would be allowed no more.
        if (!header && SharedHeapRanOut())
            Finish(TDecoderExit::OutOfMemory);
        // FreeImage zero-fills the whole image before its loader meets the end of the file,
        // so a tiny file that claims gigabytes is refused before that costs seconds.
        if (header && !ClaimFitsFile(format, header.get(), info.st_size))
            Finish(TDecoderExit::ClaimExceedsFile);
        if (header && !WriteAll(DecoderSocketFd, EncodeLayout(header.get()), 0, false))
            Finish(TDecoderExit::SendFailed);
        if (header)
            declaredBytes =
                uint64_t{FreeImage_GetPitch(header.get())} * FreeImage_GetHeight(header.get());
    }
    if (!HoldsMemoryFor(declaredBytes))
        AwaitMemory();
    source.reported = 0;
    source.reportStep = std::max(MinReadingStep, source.size / 100);
    // What a file of this size could fill, and then some: compressed formats reach a few
    // hundred to one on photographs, and beyond only on blank or flat pictures.
    StartSharedHeap(DecoderPixelFd, MinPopulate + 256 * source.size);
    // CMYK pixels are read as stored, whatever the caller asked, and converted here while
    // new blocks still come from the shared memory.
    const TCmykReading cmyk = PrepareCmykReading(format, io, &source);
    TFreeImagePtr image = Load(format, io, source, flags | cmyk.loadFlag);
    uint32_t applied = 0;
    if (ConvertCmykToRgb(image, cmyk))
        applied |= AppliedCmykConversion;
    const TFileBytes bytes(fileno(file), source.size);
    // Still in the shared memory: a turned image is made there too.
    applied |= TurnUpright(image, format, bytes, request.requests);
    StopSharedHeap();
    if (!image)
        Finish(SharedHeapRanOut() ? TDecoderExit::OutOfMemory : TDecoderExit::LoadFailed);
    if (format == FIF_PNG)
        AttachPngProfile(image.get(), bytes);
    // The profile is the file's: parsed here, where a fault stays contained, and handed on
    // only as lcms2 writes it.
    CanonicaliseProfile(image.get());
    const std::optional<TEncodedImage> encoded =
        EncodeImage(image.get(), SharedHeapOffset, SharedHeapEnd(), applied);
    if (!encoded)
        Finish(TDecoderExit::LoadFailed);
    if (encoded->pixelBytes > SharedHeapEnd() &&
        ftruncate(DecoderPixelFd, static_cast<off_t>(encoded->pixelBytes)) != 0)
        Finish(TDecoderExit::SendFailed);
    // A small image is written whole and then told in one message: one wake-up of the
    // program rather than one a record.
    if (encoded->pixelBytes - encoded->freeFrom < SmallImageBytes) {
        for (const TPixelBlock& block : encoded->blocks)
            if (!block.inPlace &&
                !WriteAll(DecoderPixelFd, {block.data, block.size}, block.offset, true))
                Finish(TDecoderExit::SendFailed);
        std::vector<std::byte> message = encoded->record;
        const std::vector<std::byte> progress = EncodeProgress(encoded->pixelBytes);
        message.insert(message.end(), progress.begin(), progress.end());
        if (!WriteAll(DecoderSocketFd, message, 0, false))
            Finish(TDecoderExit::SendFailed);
        Finish(TDecoderExit::Sent);
    }
    // What lies in place is there already; the rest is written in pieces, so the program
    // copies each while the next is written.
    if (!WriteAll(DecoderSocketFd, encoded->record, 0, false) ||
        !WriteAll(DecoderSocketFd, EncodeProgress(encoded->freeFrom), 0, false))
        Finish(TDecoderExit::SendFailed);
    for (const TPixelBlock& block : encoded->blocks) {
        for (uint64_t done = 0; !block.inPlace && done < block.size;) {
            const uint64_t piece = std::min(ProgressStep, block.size - done);
            if (!WriteAll(DecoderPixelFd, {block.data + done, piece}, block.offset + done, true))
                Finish(TDecoderExit::SendFailed);
            done += piece;
            if (!WriteAll(DecoderSocketFd, EncodeProgress(block.offset + done), 0, false))
                Finish(TDecoderExit::SendFailed);
        }
    }
    if (!WriteAll(DecoderSocketFd, EncodeProgress(encoded->pixelBytes), 0, false))
        Finish(TDecoderExit::SendFailed);
    Finish(TDecoderExit::Sent);
}
