// pixmeld-decoder FILE EXTENSION-FORMAT FLAGS MEMORY-BYTES CPU-SECONDS
//
// Reads one image file for the program, in a process of its own with capped resources and
// no way out but the two descriptors it is given: 3, a pipe to the program, and 4, a
// shared-memory file for the pixels. It first reports the format detected from the content,
// then loads the file with that format, or with EXTENSION-FORMAT when detection found none,
// and sends the image (see DecoderWire.h). Any failure ends the process with a non-zero
// status, one for each way it fails (TExitCode below).
//
// A loader that goes on reading long after the end of the file is reading a truncated
// file as if it were whole: its image would be made mostly of bytes that are not there,
// and some loaders spin through such files for minutes. The load is stopped then.

#include "DecoderWire.h"
#include "Sandbox.h"
#include "SharedHeap.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PipeFd = 3;
constexpr int PixelFd = 4;

enum TExitCode {
    Sent = 0,
    BadArguments = 1,
    // The limits or the system-call filter could not be put in place.
    SandboxFailed = 2,
    // Neither the content nor the extension names a format FreeImage reads.
    NotReadable = 3,
    // The loader gave no image, or one that cannot travel.
    LoadFailed = 4,
    // The loader read far past the end of the file (see above).
    ReadPastEnd = 5,
    // The file could not be opened.
    NotOpened = 6,
    // A FIFO, device, socket or folder, refused before anything is read from it.
    NotRegularFile = 7,
    // The header declares far more pixels than a file of this size could hold.
    ClaimExceedsFile = 8,
    // The program stopped listening, or the shared memory could not take the pixels.
    SendFailed = 9,
};

// Bytes a loader may ask for beyond the end of the file: the file's size, and at least
// this much, which covers the read-ahead of the libraries (OpenJPEG asks for 1 MiB at a
// time, and again after the end).
constexpr uint64_t MinPastEndAllowance = uint64_t{16} << 20;

constexpr uint64_t ProgressStep = uint64_t{4} << 20;

template <typename T> bool ParseNumber(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, value);
    return error == std::errc() && last == end;
}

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
[[noreturn]] void Finish(int code) {
    _exit(code);
}

struct TSource {
    FILE* file;
    uint64_t pastEnd = 0;
    uint64_t pastEndAllowance = UINT64_MAX;
};

// The same stdio calls FreeImage makes when it opens a file by name, counting what is asked
// for beyond the end.
unsigned ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* source = static_cast<TSource*>(handle);
    const size_t got = std::fread(buffer, size, count, source->file);
    if (got < count && std::feof(source->file)) {
        source->pastEnd += uint64_t{count - got} * size;
        if (source->pastEnd > source->pastEndAllowance)
            Finish(ReadPastEnd);
    }
    return static_cast<unsigned>(got);
}
unsigned WriteProc(void*, unsigned, unsigned, fi_handle) {
    return 0;
}
int SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<TSource*>(handle)->file, offset, origin);
}
long TellProc(fi_handle handle) {
    return std::ftell(static_cast<TSource*>(handle)->file);
}

// Opened so that a FIFO cannot block the open, and refused unless it is a regular file: a
// FIFO or a device may never end, and a folder has no bytes.
FILE* OpenInput(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        Finish(NotOpened);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        Finish(NotRegularFile);
    const int status = fcntl(fd, F_GETFL);
    FILE* file =
        status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file)
        Finish(NotOpened);
    return file;
}

// Pixels one byte of a file of this format can carry at most, with a wide margin; 0 where
// no bound holds. Uniform 8192 x 8192 images, the best case of each codec, measured
// (tests/decoder/measure-claim-ratio.sh), in pixels per byte: 1-bit PNG 8100 (deflate
// stops at 1032:1, so 8256 at most), LZW GIF 1500, RLE TGA/PSD/PCX/HDR under 100. Where
// there is no such ceiling a uniform image costs a few hundred bytes whatever its size, so
// its ratio grows with the image: arithmetic-coded JPEG 125 bytes at 8192 x 8192 and at
// 16384 x 16384 (8.6 million pixels a byte at 2^30 pixels), LERC, JBIG or WebP in TIFF
// 230 to 380 bytes, and an RLE BMP may end all its rows with one code. A claim those can
// make is no sign of a damaged file.
uint64_t MaxPixelsPerByte(FREE_IMAGE_FORMAT format) {
    switch (format) {
    case FIF_PNG:
    case FIF_ICO: // BMP or PNG inside
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_PFM:
    case FIF_TARGA:
    case FIF_PSD:
    case FIF_PCX:
    case FIF_HDR:
    case FIF_RAS:
    case FIF_CUT:
    case FIF_XPM:
    case FIF_PCD:
        return uint64_t{1} << 17;
    default:
        return 0;
    }
}

// Whether the pixels a header declares could come from a file of this size.
bool ClaimFitsFile(FREE_IMAGE_FORMAT format, FIBITMAP* header, uint64_t fileSize) {
    const uint64_t bound = MaxPixelsPerByte(format);
    const uint64_t pixels = uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
    return bound == 0 || pixels / std::max<uint64_t>(fileSize, 1) < bound;
}

// Reads the file from its start; the allowance past its end counts afresh for each read.
TFreeImagePtr Load(FREE_IMAGE_FORMAT format, FreeImageIO& io, TSource& source, int flags) {
    if (std::fseek(source.file, 0, SEEK_SET) != 0)
        return nullptr;
    source.pastEnd = 0;
    try {
        return TFreeImagePtr(FreeImage_LoadFromHandle(format, &io, &source, flags));
    } catch (...) {
        // Some loaders let std::bad_alloc and their own errors escape.
        return nullptr;
    }
}

} // namespace

int main(int argc, char** argv) {
    int extension = FIF_UNKNOWN;
    int flags = 0;
    uint64_t memoryBytes = 0;
    unsigned cpuSeconds = 0;
    if (argc != 6 || !ParseNumber(argv[2], extension) || !ParseNumber(argv[3], flags) ||
        !ParseNumber(argv[4], memoryBytes) || !ParseNumber(argv[5], cpuSeconds))
        Finish(BadArguments);
    if (!ApplyLimits(memoryBytes, cpuSeconds))
        Finish(SandboxFailed);
    FILE* file = OpenInput(argv[1]);
    if (!LockDown())
        Finish(SandboxFailed);

    FreeImageIO io{ReadProc, WriteProc, SeekProc, TellProc};
    TSource source{file};
    const FREE_IMAGE_FORMAT detected = FreeImage_GetFileTypeFromHandle(&io, &source, 0);
    if (!WriteAll(PipeFd, EncodeDetected(detected), 0, false))
        Finish(SendFailed);

    const auto format =
        detected != FIF_UNKNOWN ? detected : static_cast<FREE_IMAGE_FORMAT>(extension);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        Finish(NotReadable);
    struct stat info {};
    if (fstat(fileno(file), &info) != 0)
        Finish(LoadFailed);
    source.pastEndAllowance = std::max<uint64_t>(MinPastEndAllowance, info.st_size);

    // A header-only read first, where the format has one, so the program can allocate the
    // image while this process decodes it.
    if (FreeImage_FIFSupportsNoPixels(format) && (flags & FIF_LOAD_NOPIXELS) == 0) {
        const TFreeImagePtr header = Load(format, io, source, flags | FIF_LOAD_NOPIXELS);
        // FreeImage zero-fills the whole image before its loader meets the end of the file,
        // so a tiny file that claims gigabytes is refused before that costs seconds.
        if (header && !ClaimFitsFile(format, header.get(), info.st_size))
            Finish(ClaimExceedsFile);
        if (header && !WriteAll(PipeFd, EncodeLayout(header.get()), 0, false))
            Finish(SendFailed);
    }
    StartSharedHeap(PixelFd);
    const TFreeImagePtr image = Load(format, io, source, flags);
    StopSharedHeap();
    if (!image)
        Finish(LoadFailed);

    const std::optional<TEncodedImage> encoded =
        EncodeImage(image.get(), SharedHeapOffset, SharedHeapEnd());
    if (!encoded)
        Finish(LoadFailed);
    if (encoded->pixelBytes > SharedHeapEnd() &&
        ftruncate(PixelFd, static_cast<off_t>(encoded->pixelBytes)) != 0)
        Finish(SendFailed);
    // What lies in place is there already; the rest is written in pieces, so the program
    // copies each while the next is written.
    if (!WriteAll(PipeFd, encoded->record, 0, false) ||
        !WriteAll(PipeFd, EncodeProgress(encoded->freeFrom), 0, false))
        Finish(SendFailed);
    for (const TPixelBlock& block : encoded->blocks) {
        for (uint64_t done = 0; !block.inPlace && done < block.size;) {
            const uint64_t piece = std::min(ProgressStep, block.size - done);
            if (!WriteAll(PixelFd, {block.data + done, piece}, block.offset + done, true))
                Finish(SendFailed);
            done += piece;
            if (!WriteAll(PipeFd, EncodeProgress(block.offset + done), 0, false))
                Finish(SendFailed);
        }
    }
    if (!WriteAll(PipeFd, EncodeProgress(encoded->pixelBytes), 0, false))
        Finish(SendFailed);
    Finish(Sent);
}
