// The saver and the program; trusts the writers no more than to call these.
#include "DescriptorSave.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace {

// The handle that FreeImage hands back to the four callbacks below. Once a write sets failed,
// nothing clears it, so an early failure survives later writes that succeed.
struct TOutput {
    int fd;
    bool failed = false;
};

unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    if (size == 0)
        return 0;
    const ssize_t got = read(static_cast<TOutput*>(handle)->fd, buffer, std::size_t{size} * count);
    // Counts whole items, as fread does: 22 bytes read with a size of 4 give 5. An error or end of
    // file gives 0.
    return got <= 0 ? 0 : static_cast<unsigned>(got / size);
}

unsigned DLL_CALLCONV WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* output = static_cast<TOutput*>(handle);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t left = std::size_t{size} * count;
    while (left > 0) {
        const ssize_t put = write(output->fd, bytes, left);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of nothing counts as a failure too, or the loop would never end.
        if (put <= 0) {
            output->failed = true;
            return 0;
        }
        bytes += put;
        left -= static_cast<std::size_t>(put);
    }
    return count;
}

int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return lseek(static_cast<TOutput*>(handle)->fd, offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV TellProc(fi_handle handle) {
    return static_cast<long>(lseek(static_cast<TOutput*>(handle)->fd, 0, SEEK_CUR));
}

} // namespace

bool SaveToDescriptor(FREE_IMAGE_FORMAT format, FIBITMAP* image, int fd, int flags,
                      bool& writeFailed) {
    FreeImageIO io{ReadProc, WriteProc, SeekProc, TellProc};
    TOutput output{fd};
    // The result and the flag are independent: saved can be true while output.failed is set, so a
    // caller has to check both.
    const bool saved = FreeImage_SaveToHandle(format, image, &io, &output, flags) != 0;
    writeFailed = output.failed;
    return saved;
}
