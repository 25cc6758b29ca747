// In the program: the decoder's shared pixel memory as the program reads it; trusts no byte in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

constexpr uint64_t PageSize = 4096;

// The pixels' shared memory as the program reads it: mapped, or for a small one read, which
// spares the mapping's page faults and its unmapping.
class TMapping {
public:
    static constexpr size_t ReadBelow = size_t{1} << 20;

    TMapping(int fd, size_t size);
    ~TMapping();
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    bool Failed() const { return FSize > 0 && !FData; }
    // Gives back pages the program has copied: the decoder has done with them. A memory
    // that was read has none left to give.
    void GiveBack(uint64_t offset, uint64_t size) const;
    // Makes a range readable at once: maps its pages in one call rather than a fault for
    // each, or reads it. False when it cannot be read.
    bool Fetch(uint64_t offset, uint64_t size);
    std::span<const std::byte> Bytes() const {
        return FData ? std::span(FData, FSize) : std::span<const std::byte>();
    }

private:
    int FFd;
    const std::byte* FData = nullptr;
    size_t FSize;
    std::vector<std::byte> FCopy;
};

// The pixels' shared memory, once the decoder has set its size: sealed, so that nobody can
// shrink it under the mapping, and mapped whole; none when larger than maxBytes.
std::unique_ptr<TMapping> MapPixels(int pixelFd, uint64_t maxBytes);
