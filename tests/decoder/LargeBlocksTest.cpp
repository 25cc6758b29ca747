// Large blocks allocated in a TLargeBlockScope: mappings of their own, in huge pages, gone
// when freed by whoever frees them.
#include "LargeBlocks.h"
#include "MappingFlags.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/mman.h>

namespace {

// 64 MiB. The tests rely on this being no less than TLargeBlockScope::MinBlock, so that a block of
// this size counts as large inside a scope.
constexpr std::size_t Big = std::size_t{64} << 20;

// Whether the page holding address is mapped at all.
bool Mapped(std::uintptr_t address) {
    unsigned char resident = 0;
    // mincore fails when the range is not mapped, so only its return value matters; a page that is
    // mapped but not resident still counts. It wants a page-aligned start, hence the rounding
    // down: 0x12345 becomes 0x12000.
    return mincore(reinterpret_cast<void*>(address & ~std::uintptr_t{4095}), 4096, &resident) == 0;
}

std::uintptr_t AddressOf(const void* block) {
    return reinterpret_cast<std::uintptr_t>(block);
}

class LargeBlocks : public testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // A skip in SetUp keeps the test body from running; with freed blocks kept, the checks
        // that an address is no longer mapped would fail.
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
    // Kept as a number, since the pointer itself must not be used after the free. The free comes
    // after the scope has closed, so the block has to be recognised without it.
    const std::uintptr_t address = AddressOf(block);
    std::free(block);
    EXPECT_FALSE(Mapped(address));
}

TEST_F(LargeBlocks, SmallBlocksAndBlocksOutsideAScopeComeFromTheLibrary) {
    void* small = nullptr;
    {
        const TLargeBlockScope scope;
        // One byte too small inside a scope; the next block is large enough but has no scope. Each
        // lacks one of the two conditions.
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
    // Only the old 64 MiB are checked after growing, because realloc leaves the added bytes
    // unspecified.
    auto* grown = static_cast<unsigned char*>(std::realloc(zeros, 2 * Big));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 5);
    EXPECT_EQ(grown[Big - 1], 5);
    // From 128 MiB down to 32 MiB: the last byte kept must still be 5.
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
        // 4096 x 4096 pixels of 4 bytes are 64 MiB.
        image = FreeImage_Allocate(4096, 4096, 32);
    }
    ASSERT_NE(image, nullptr);
    BYTE* bits = FreeImage_GetBits(image);
    EXPECT_TRUE(AdvisedHugePages(bits)) << MappingFlags(bits);
    const std::uintptr_t address = AddressOf(bits);
    FreeImage_Unload(image);
    EXPECT_FALSE(Mapped(address));
}

} // namespace
