// pixmeld-decoder FILE EXTENSION-FORMAT FLAGS MEMORY-BYTES CPU-SECONDS
//
// Reads one image file for the program, in a process of its own with capped resources and
// no way out but the two descriptors it is given: 3, a pipe to the program, and 4, a
// shared-memory file for the pixels. It first reports the format detected from the content,
// then loads the file with that format, or with EXTENSION-FORMAT when detection found none,
// and sends the image (see DecoderWire.h). Any failure ends the process with a non-zero
// status.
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
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PipeFd = 3;
constexpr int PixelFd = 4;

enum TExitCode {
    Sent = 0,
    BadArguments = 1,
    SandboxFailed = 2,
    NotReadable = 3,
    LoadFailed = 4,
    ReadPastEnd = 5,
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
    FILE* file = std::fopen(argv[1], "rb");
    if (!LockDown())
        Finish(SandboxFailed);

    FreeImageIO io{ReadProc, WriteProc, SeekProc, TellProc};
    TSource source{file};
    const FREE_IMAGE_FORMAT detected =
        file ? FreeImage_GetFileTypeFromHandle(&io, &source, 0) : FIF_UNKNOWN;
    if (!WriteAll(PipeFd, EncodeDetected(detected), 0, false))
        Finish(LoadFailed);

    const auto format =
        detected != FIF_UNKNOWN ? detected : static_cast<FREE_IMAGE_FORMAT>(extension);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        Finish(NotReadable);
    struct stat info {};
    if (!file || fstat(fileno(file), &info) != 0)
        Finish(LoadFailed);
    source.pastEndAllowance = std::max<uint64_t>(MinPastEndAllowance, info.st_size);

    // A header-only read first, where the format has one, so the program can allocate the
    // image while this process decodes it.
    if (FreeImage_FIFSupportsNoPixels(format) && (flags & FIF_LOAD_NOPIXELS) == 0) {
        const TFreeImagePtr header = Load(format, io, source, flags | FIF_LOAD_NOPIXELS);
        if (header && !WriteAll(PipeFd, EncodeLayout(header.get()), 0, false))
            Finish(LoadFailed);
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
        Finish(LoadFailed);
    // What lies in place is there already; the rest is written in pieces, so the program
    // copies each while the next is written.
    if (!WriteAll(PipeFd, encoded->record, 0, false) ||
        !WriteAll(PipeFd, EncodeProgress(encoded->freeFrom), 0, false))
        Finish(LoadFailed);
    for (const TPixelBlock& block : encoded->blocks) {
        for (uint64_t done = 0; !block.inPlace && done < block.size;) {
            const uint64_t piece = std::min(ProgressStep, block.size - done);
            if (!WriteAll(PixelFd, {block.data + done, piece}, block.offset + done, true))
                Finish(LoadFailed);
            done += piece;
            if (!WriteAll(PipeFd, EncodeProgress(block.offset + done), 0, false))
                Finish(LoadFailed);
        }
    }
    if (!WriteAll(PipeFd, EncodeProgress(encoded->pixelBytes), 0, false))
        Finish(LoadFailed);
    Finish(Sent);
}
