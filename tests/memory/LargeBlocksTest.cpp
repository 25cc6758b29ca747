// Large blocks allocated in a TLargeBlockScope: mappings of their own, in huge pages, gone
// when freed by whoever frees them.
#include "LargeBlocks.h"
#include "MappingFlags.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <span>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t Big = std::size_t{64} << 20;

// Whether the page holding address is mapped at all.
bool Mapped(std::uintptr_t address) {
    unsigned char resident = 0;
    return mincore(reinterpret_cast<void*>(address & ~std::uintptr_t{4095}), 4096, &resident) == 0;
}

std::uintptr_t AddressOf(const void* block) {
    return reinterpret_cast<std::uintptr_t>(block);
}

class LargeBlocks : public testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer's allocator keeps every block";
#endif
    }
};

TEST_F(LargeBlocks, InAScopeALargeBlockIsAMappingOfItsOwnInHugePages) {
    void* block = nullptr;
    {
        const TLargeBlockScope scope;
        block = std::malloc(Big);
    }
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(TLargeBlockScope::IsLargeBlock(block));
    EXPECT_GE(malloc_usable_size(block), Big);
    EXPECT_TRUE(AdvisedHugePages(block)) << MappingFlags(block);
    std::memset(block, 7, Big);
    const std::uintptr_t address = AddressOf(block);
    std::free(block);
    EXPECT_FALSE(Mapped(address));
}

TEST_F(LargeBlocks, SmallBlocksAndBlocksOutsideAScopeComeFromTheLibrary) {
    void* small = nullptr;
    {
        const TLargeBlockScope scope;
        small = std::malloc(TLargeBlockScope::MinBlock - 1);
    }
    void* outside = std::malloc(Big);
    EXPECT_FALSE(TLargeBlockScope::IsLargeBlock(small));
    EXPECT_FALSE(TLargeBlockScope::IsLargeBlock(outside));
    EXPECT_FALSE(AdvisedHugePages(outside)) << MappingFlags(outside);
    std::free(small);
    std::free(outside);
}

TEST_F(LargeBlocks, ReallocAndCallocKeepTheirPromises) {
    const TLargeBlockScope scope;
    auto* zeros = static_cast<unsigned char*>(std::calloc(Big / 8, 8));
    ASSERT_NE(zeros, nullptr);
    EXPECT_TRUE(TLargeBlockScope::IsLargeBlock(zeros));
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[Big - 1], 0);

    std::memset(zeros, 5, Big);
    auto* grown = static_cast<unsigned char*>(std::realloc(zeros, 2 * Big));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 5);
    EXPECT_EQ(grown[Big - 1], 5);
    auto* shrunk = static_cast<unsigned char*>(std::realloc(grown, Big / 2));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk[Big / 2 - 1], 5);
    const std::uintptr_t address = AddressOf(shrunk);
    std::free(shrunk);
    EXPECT_FALSE(Mapped(address));
}

// The point of it: FreeImage's own images, released by FreeImage_Unload.
TEST_F(LargeBlocks, AFreeImageImageMadeInAScopeIsReleasedByFreeImage) {
    FIBITMAP* image = nullptr;
    {
        const TLargeBlockScope scope;
        image = FreeImage_Allocate(4096, 4096, 32);
    }
    ASSERT_NE(image, nullptr);
    BYTE* bits = FreeImage_GetBits(image);
    EXPECT_TRUE(AdvisedHugePages(bits)) << MappingFlags(bits);
    const std::uintptr_t address = AddressOf(bits);
    FreeImage_Unload(image);
    EXPECT_FALSE(Mapped(address));
}

// Whether the page holding address has been touched.
bool Resident(std::uintptr_t address) {
    unsigned char resident = 0;
    return mincore(reinterpret_cast<void*>(address & ~std::uintptr_t{4095}), 4096, &resident) ==
               0 &&
           (resident & 1) != 0;
}

// FreeImage's zero-filling of a new image touches none of its pages, which read as zeros
// already: a loaded image's pages are the decoder's, mapped in place of them, or written once.
TEST_F(LargeBlocks, AFreeImageImageIsNotTouchedUntilWritten) {
    FIBITMAP* image = nullptr;
    {
        const TLargeBlockScope scope;
        image = FreeImage_Allocate(4096, 4096, 32);
    }
    ASSERT_NE(image, nullptr);
    const BYTE* bits = FreeImage_GetBits(image);
    const std::size_t bytes = std::size_t{FreeImage_GetPitch(image)} * FreeImage_GetHeight(image);
    EXPECT_FALSE(Resident(AddressOf(bits) + bytes / 2));
    EXPECT_EQ(std::count(bits, bits + bytes, 0), static_cast<std::ptrdiff_t>(bytes));
    FreeImage_Unload(image);
}

// memset as the libraries call it, which the compiler must not write out inline.
void* (*volatile const librariesMemset)(void*, int, std::size_t) = std::memset;

struct TClearCase {
    const char* name;
    bool fromCalloc;
    // Whether it is written and cleared in the scope it was made in, or after.
    bool inItsScope;
    // What is done to the block before it is cleared whole, if anything.
    void (*before)(unsigned char* block);
    int clearedTo;
};

void PrintTo(const TClearCase& c, std::ostream* out) {
    *out << c.name;
}

class ClearedBlock : public testing::TestWithParam<TClearCase> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer owns memset";
#endif
    }
};

// Only a clear of all of a block, right after the allocation that made it, is skipped.
TEST_P(ClearedBlock, HoldsWhatWasWrittenLast) {
    const TClearCase& c = GetParam();
    unsigned char* block = nullptr;
    const auto writeAndClear = [&] {
        if (c.before)
            c.before(block);
        librariesMemset(block, c.clearedTo, Big);
    };
    {
        const TLargeBlockScope scope;
        block = static_cast<unsigned char*>(c.fromCalloc ? std::calloc(Big, 1) : std::malloc(Big));
        ASSERT_TRUE(TLargeBlockScope::IsLargeBlock(block));
        if (c.inItsScope)
            writeAndClear();
    }
    if (!c.inItsScope)
        writeAndClear();
    EXPECT_EQ(std::count(block, block + Big, c.clearedTo), static_cast<std::ptrdiff_t>(Big));
    std::free(block);
}

void SetARow(unsigned char* block) {
    librariesMemset(block + Big / 2, 7, 4096);
}

void WriteARow(unsigned char* block) {
    std::fill_n(block + Big / 2, 4096, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Clears, ClearedBlock,
    testing::Values(TClearCase{"New", false, true, nullptr, 0},
                    TClearCase{"ToOtherBytes", false, true, nullptr, 9},
                    TClearCase{"AfterARowWasSet", false, true, SetARow, 0},
                    TClearCase{"AfterAClearOfAll", false, true,
                               [](unsigned char* block) {
                                   librariesMemset(block, 0, Big);
                                   librariesMemset(block + 64, 3, 64);
                               },
                               0},
                    // Written by other means than memset.
                    TClearCase{"AfterARowWasWrittenOutsideItsScope", false, false, WriteARow, 0},
                    TClearCase{"FromCallocAfterARowWasWritten", true, true, WriteARow, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The decoder's pages put in place of a large block's bytes: where both lie at the same place
// within a page, the block's whole pages read the file, copy-on-write; anywhere else, and
// in any block not ours, nothing is mapped and the caller copies.
struct TMapCase {
    const char* name;
    bool largeBlock;
    std::size_t shift; // of the file offset from the same place within a page
    bool mapped;
};

void PrintTo(const TMapCase& c, std::ostream* out) {
    *out << c.name;
}

class MapIntoLargeBlocks : public testing::TestWithParam<TMapCase> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer's allocator keeps every block";
#endif
    }
};

TEST_P(MapIntoLargeBlocks, MapsOnlyWherePagesLineUp) {
    const TMapCase& c = GetParam();
    constexpr std::size_t FileBytes = std::size_t{8} << 20;
    const int fd = memfd_create("pixels", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::byte> content(FileBytes);
    for (std::size_t i = 0; i < FileBytes; ++i)
        content[i] = static_cast<std::byte>(i * 7 + i / 4096);
    ASSERT_EQ(pwrite(fd, content.data(), FileBytes, 0), static_cast<ssize_t>(FileBytes));

    constexpr std::size_t BlockBytes = std::size_t{6} << 20;
    const std::size_t blockBytes = c.largeBlock ? BlockBytes : BlockBytes / 64;
    std::byte* block = nullptr;
    {
        const TLargeBlockScope scope;
        block = static_cast<std::byte*>(std::malloc(blockBytes));
    }
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, blockBytes);
    // Pixels that start partway into a page, as an image's do after its header.
    std::byte* data = block + 1000;
    const std::size_t size = blockBytes - 3000;
    const std::uint64_t offset = (AddressOf(data) & 4095) + 3 * 4096 + c.shift;

    const std::optional<std::span<std::byte>> mapped = MapIntoLargeBlock(data, size, fd, offset);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(!mapped->empty(), c.mapped);
    if (!mapped->empty()) {
        EXPECT_EQ(AddressOf(mapped->data()) % 4096, 0u);
        EXPECT_LT(mapped->data() - data, 4096);
        EXPECT_LT(data + size - (mapped->data() + mapped->size()), 4096);
        const std::uint64_t at = offset + static_cast<std::uint64_t>(mapped->data() - data);
        EXPECT_EQ(std::memcmp(mapped->data(), content.data() + at, mapped->size()), 0);
        // What lies outside the whole pages is the caller's to copy, untouched here.
        EXPECT_EQ(data[0], std::byte{0x5A});
        EXPECT_EQ(data[size - 1], std::byte{0x5A});
        // Writing to the image leaves the file as it was.
        (*mapped)[0] = std::byte{1};
        std::byte fromFile{};
        ASSERT_EQ(pread(fd, &fromFile, 1, static_cast<off_t>(at)), 1);
        EXPECT_EQ(fromFile, content[at]);
        EXPECT_EQ((*mapped)[0], std::byte{1});
    } else {
        EXPECT_EQ(data[size / 2], std::byte{0x5A});
    }
    close(fd);
    if (c.largeBlock) {
        // The block's pages, file-backed or not, go with it.
        const std::uintptr_t middle = AddressOf(data) + size / 2;
        std::free(block);
        EXPECT_FALSE(Mapped(middle));
    } else {
        std::free(block);
    }
}

const TMapCase MapCases[] = {
    {"SamePlaceWithinAPage", true, 0, true},
    {"ElsewhereWithinAPage", true, 64, false},
    {"NotALargeBlock", false, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Blocks, MapIntoLargeBlocks, testing::ValuesIn(MapCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
