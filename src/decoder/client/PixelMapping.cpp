// In the program: the decoder's shared pixel memory as the program reads it; trusts no byte in it.
#include "PixelMapping.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Gives the program the shared pixel file through a read-only mapping or, below ReadBelow, through
// a buffer of its own. Whether FCopy is empty tells the two apart in the destructor, GiveBack and
// Fetch. In the buffer the bytes are zero until Fetch has read their range, so Fetch must come
// before any use of them. FFd is borrowed and never closed here, and must stay open while Fetch or
// GiveBack may be called.
TMapping::TMapping(int fd, size_t size) : FFd(fd), FSize(size) {
    if (size < ReadBelow) {
        FCopy.resize(size);
        FData = FCopy.data();
    } else if (size > 0) {
        void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        FData = address == MAP_FAILED ? nullptr : static_cast<const std::byte*>(address);
    }
}

TMapping::~TMapping() {
    if (FData && FCopy.empty())
        munmap(const_cast<std::byte*>(FData), FSize);
}

void TMapping::GiveBack(uint64_t offset, uint64_t size) const {
    if (FCopy.empty())
        fallocate(FFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(size));
}

bool TMapping::Fetch(uint64_t offset, uint64_t size) {
    // Written without offset + size, which could wrap. With FSize 100, offset 90 and size 20, 20 >
    // 10 refuses the range.
    if (!FData || offset > FSize || size > FSize - offset)
        return false;
    if (!FCopy.empty()) {
        while (size > 0) {
            // pread may return less than asked, so the loop moves on by what came; 0 means the
            // file ended inside the range.
            const ssize_t got = pread(FFd, FCopy.data() + offset, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            offset += static_cast<uint64_t>(got);
            size -= static_cast<uint64_t>(got);
        }
        return true;
    }
    // madvise needs a page-aligned start, so the length grows by what the start moves back: offset
    // 5000 and size 100 give begin 4096 and length 1004.
    const uint64_t begin = offset & ~(PageSize - 1);
    if (begin < FSize)
        madvise(const_cast<std::byte*>(FData) + begin,
                std::min<uint64_t>(FSize - begin, size + (offset - begin)), MADV_POPULATE_READ);
    return true;
}

std::unique_ptr<TMapping> MapPixels(int pixelFd, uint64_t maxBytes) {
    struct stat info {};
    // Sealed before it is measured, so the size fstat reports still holds when it is mapped.
    if (fcntl(pixelFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        fstat(pixelFd, &info) != 0 || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > maxBytes)
        return nullptr;
    auto mapping = std::make_unique<TMapping>(pixelFd, static_cast<size_t>(info.st_size));
    return mapping->Failed() ? nullptr : std::move(mapping);
}
