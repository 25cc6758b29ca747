// pixmeld-saver FORMAT FLAGS
//
// Writes one image for the program, in a process of its own that the program kills when the
// user cancels: FreeImage's writers cannot be stopped from inside, and some report success
// after their output failed. The image comes as the program's decoder sends one (see
// Wire.h): descriptor 3 holds its Image record, 4 the shared memory with its pixels, which
// the image here uses in place. The file goes to descriptor 5, which the program opened.
// Before it reads what the image's metadata says, it caps itself and locks itself down, as
// the decoder does: that metadata may be a hostile file's.
//
// Ends with SaverExit's codes.

#include "DescriptorSave.h"
#include "ImageReader.h"
#include "SaverExit.h"
#include "SaverLockDown.h"

#include <FreeImage.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RecordFd = 3;
constexpr int PixelFd = 4;
constexpr int OutputFd = 5;

[[noreturn]] void Finish(TSaverExit code) {
    _exit(static_cast<int>(code));
}

std::vector<std::byte> ReadRecord() {
    struct stat info {};
    if (::fstat(RecordFd, &info) != 0 || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > RecordHeaderSize + MaxRecordLength) {
        return {};
    }
    std::vector<std::byte> record(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t got =
            ::pread(RecordFd, record.data() + done, record.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            return {};
        }
        done += static_cast<std::size_t>(got);
    }
    return record;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        Finish(TSaverExit::BadInput);
    }
    const auto format = static_cast<FREE_IMAGE_FORMAT>(std::atoi(argv[1]));
    const int flags = std::atoi(argv[2]);

    // The record's bytes, not yet read for what they say, and the size of the pixels: all
    // the saver needs to know to cap itself.
    const std::vector<std::byte> record = ReadRecord();
    TImageFixed fixed{};
    if (record.size() < RecordHeaderSize + sizeof fixed ||
        RecordKindOf(record) != TRecordKind::Image) {
        Finish(TSaverExit::BadInput);
    }
    std::memcpy(&fixed, record.data() + RecordHeaderSize, sizeof fixed);
    struct stat info {};
    if (::fstat(PixelFd, &info) != 0 || info.st_size <= 0) {
        Finish(TSaverExit::BadInput);
    }
    const auto pixelBytes = static_cast<uint64_t>(info.st_size);
    if (!LockDownSaver(SaverCaps(pixelBytes, uint64_t{fixed.layout.width} * fixed.layout.height))) {
        Finish(TSaverExit::LockDownFailed);
    }
    // Private: a writer that touches the pixels as it goes gets copies of the pages it
    // touches, and the program's pixels stay as they are.
    void* mapped = ::mmap(nullptr, pixelBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, PixelFd, 0);
    if (mapped == MAP_FAILED || fixed.pixelOffset > pixelBytes ||
        fixed.pixelSize > pixelBytes - fixed.pixelOffset || fixed.layout.height == 0) {
        Finish(TSaverExit::BadInput);
    }
    const std::span<const std::byte> pixels(static_cast<const std::byte*>(mapped), pixelBytes);

    // The image's pixels stay where they are: an image of the record's layout around them
    // takes the record's palette, profile, metadata and thumbnail.
    const TLayout& layout = fixed.layout;
    const auto pitch = static_cast<int>(fixed.pixelSize / layout.height);
    TFreeImagePtr around(FreeImage_ConvertFromRawBitsEx(
        FALSE, static_cast<BYTE*>(mapped) + fixed.pixelOffset,
        static_cast<FREE_IMAGE_TYPE>(layout.type), static_cast<int>(layout.width),
        static_cast<int>(layout.height), pitch, layout.bpp, layout.redMask, layout.greenMask,
        layout.blueMask, FALSE));
    // The program's own image: no cap on its size but the memory's.
    TWireCaps caps;
    caps.maxPixels = UINT64_MAX;
    caps.maxTags = UINT32_MAX;
    std::optional<TPendingImage> pending =
        PrepareImage(record, caps, pixelBytes, std::move(around));
    if (!pending) {
        Finish(TSaverExit::BadInput);
    }
    pending->MarkInPlace(fixed.pixelOffset, fixed.pixelOffset + fixed.pixelSize);
    if (!pending->CopyPixels(pixels, pending->PixelBytes())) {
        Finish(TSaverExit::BadInput);
    }
    TFreeImagePtr image = pending->Take();
    if (!image ||
        FreeImage_GetBits(image.get()) != static_cast<BYTE*>(mapped) + fixed.pixelOffset) {
        Finish(TSaverExit::BadInput);
    }

    bool writeFailed = false;
    if (!SaveToDescriptor(format, image.get(), OutputFd, flags, writeFailed)) {
        Finish(TSaverExit::Refused);
    }
    if (writeFailed || ::fsync(OutputFd) != 0) {
        Finish(TSaverExit::WriteFailed);
    }
    Finish(TSaverExit::Saved);
}
