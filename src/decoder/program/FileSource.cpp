// Decoder process; trusts neither the file nor its loader.
#include "FileSource.h"

#include "Channel.h"
#include "RecordWriter.h"
#include "SharedHeap.h"

#include <algorithm>
#include <new>
#include <sys/stat.h>

namespace {

constexpr uint64_t MinPastEndAllowance = uint64_t{16} << 20;

// The reading position is reported never for less than this.
constexpr uint64_t MinReadingStep = uint64_t{256} << 10;

} // namespace

TFileSource::TFileSource(int fd) {
    // The program opened the file and refused what is not a regular file; a FIFO or a device
    // may never end, and a folder has no bytes, so this side makes sure too.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        Finish(TDecoderExit::NotRegularFile);
    FFile = fdopen(fd, "rb");
    if (!FFile)
        Finish(TDecoderExit::NotOpened);
    FSize = static_cast<uint64_t>(info.st_size);
    FPastEndAllowance = std::max(MinPastEndAllowance, FSize);
}

int TFileSource::Fd() const {
    return fileno(FFile);
}

void TFileSource::ReportReading() {
    FReported = 0;
    FReportStep = std::max(MinReadingStep, FSize / 100);
}

TFreeImagePtr TFileSource::Load(FREE_IMAGE_FORMAT format, int flags) {
    if (SeekProc(this, 0, SEEK_SET) != 0)
        return nullptr;
    FPastEnd = 0;
    try {
        return TFreeImagePtr(FreeImage_LoadFromHandle(format, &FIo, this, flags));
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
        return nullptr;
    } catch (...) {
        // Some loaders let their own errors escape.
        return nullptr;
    }
}

unsigned TFileSource::ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* source = static_cast<TFileSource*>(handle);
    const size_t got = std::fread(buffer, size, count, source->FFile);
    source->FOverlay.Apply(source->FPosition,
                           {static_cast<std::byte*>(buffer), size_t{got} * size});
    if (got < count && std::feof(source->FFile)) {
        source->FPastEnd += uint64_t{count - got} * size;
        if (source->FPastEnd > source->FPastEndAllowance)
            Finish(TDecoderExit::ReadPastEnd);
    }
    source->FPosition += uint64_t{got} * size;
    source->FRead += uint64_t{got} * size;
    if (source->FPosition >= source->FReported + source->FReportStep) {
        source->FReported = source->FPosition;
        Send(EncodeReading(source->FPosition));
    }
    return static_cast<unsigned>(got);
}

unsigned TFileSource::WriteProc(void*, unsigned, unsigned, fi_handle) {
    return 0;
}

int TFileSource::SeekProc(fi_handle handle, long offset, int origin) {
    auto* source = static_cast<TFileSource*>(handle);
    const int result = std::fseek(source->FFile, offset, origin);
    if (result == 0) {
        const long at = std::ftell(source->FFile);
        source->FPosition = at < 0 ? 0 : static_cast<uint64_t>(at);
    }
    return result;
}

long TFileSource::TellProc(fi_handle handle) {
    return static_cast<long>(static_cast<TFileSource*>(handle)->FPosition);
}
