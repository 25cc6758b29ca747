/*
 * Checks how TBitmap32 keeps its pixels and tells its observers: which calls replace the block,
 * which keep it, and how many change and resize notices each one sends. The tests that compare
 * pixels fill a bitmap with a known pattern and take a copy with Pixels. An Observer is attached
 * only after such preparation, so that it counts just the call under test. Refused sizes and
 * failed allocations must leave size, pixels and counts as they were. The allocation failure is
 * provoked in a child process, because it lowers that process's memory limit.
 */
#include "Bitmap32.h"
#include "Bitmap32Testing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives each pixel a value of its own, so a lost or misplaced one shows. Seed 0x10203040 gives
// 0x10203040, 0x11213141, 0x12223242 and so on, wrapping around as unsigned arithmetic does. An
// empty bitmap has a count of 0, and its null Bits() is not touched.
void Fill(TBitmap32& bitmap, TColor32 seed) {
    const int count = bitmap.Width() * bitmap.Height();
    for (int i = 0; i < count; ++i) {
        bitmap.Bits()[i] = seed + static_cast<TColor32>(i) * 0x01010101u;
    }
}

} // namespace

struct SizeCase {
    int fromW, fromH;
    int toW, toH;
    int expectW, expectH;
    // Stands for two things at once: what SetSize returns, and whether the observers hear of it.
    bool changes;
};

class SetSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SetSizeTest, ReallocatesAndNotifiesOnlyOnARealChange) {
    const SizeCase& c = GetParam();
    TBitmap32 bitmap;
    bitmap.SetSize(c.fromW, c.fromH);
    Fill(bitmap, 0x10203040u);
    const auto before = Pixels(bitmap);
    // Attached after the first SetSize, whose notices would otherwise be counted too.
    Observer observer(bitmap);

    EXPECT_EQ(bitmap.SetSize(c.toW, c.toH), c.changes);

    EXPECT_EQ(bitmap.Width(), c.expectW);
    EXPECT_EQ(bitmap.Height(), c.expectH);
    EXPECT_EQ(observer.resizes, c.changes ? 1 : 0);
    EXPECT_EQ(observer.changes, c.changes ? 1 : 0);
    // One side of 0 is enough to be empty while the other side is kept: 3 x -2 ends as 3 x 0, with
    // no pixels and a width of 3.
    EXPECT_EQ(bitmap.Empty(), c.expectW == 0 || c.expectH == 0);
    if (bitmap.Empty()) {
        EXPECT_EQ(bitmap.Bits(), nullptr);
    } else if (c.changes) {
        // The new block must hold every pixel; the sanitizer build catches a short one.
        Fill(bitmap, 0x01020304u);
        // The last pixel tells whether rows and columns fit the new shape. For 3 x 2 it is index
        // 5, so 0x01020304 + 5 * 0x01010101 = 0x06070809.
        EXPECT_EQ(bitmap.ScanLine(c.expectH - 1)[c.expectW - 1],
                  0x01020304u + static_cast<TColor32>(c.expectW * c.expectH - 1) * 0x01010101u);
    } else {
        EXPECT_EQ(Pixels(bitmap), before) << "same size must keep the pixels";
    }
}

// Negatives become 0 before the old and new sizes are compared, so going from 0 x 4 to -1 x 4 is
// no change. 1024 x 1024 to 1023 x 1025 is one, though the count differs by a single pixel
// (1048576 against 1048575).
INSTANTIATE_TEST_SUITE_P(
    Sizes, SetSizeTest,
    testing::Values(SizeCase{0, 0, 3, 2, 3, 2, true}, SizeCase{3, 2, 3, 2, 3, 2, false},
                    SizeCase{3, 2, 2, 3, 2, 3, true}, // same pixel count, other shape
                    SizeCase{3, 2, 5, 7, 5, 7, true}, SizeCase{5, 7, 0, 0, 0, 0, true},
                    SizeCase{0, 0, -4, -1, 0, 0, false}, // negatives count as 0
                    SizeCase{3, 2, -3, 2, 0, 2, true}, SizeCase{3, 2, 3, -2, 3, 0, true},
                    SizeCase{0, 4, -1, 4, 0, 4, false},
                    SizeCase{3, 2, 1024, 1024, 1024, 1024, true},
                    SizeCase{1024, 1024, 1023, 1025, 1023, 1025, true},
                    SizeCase{1024, 1024, 5, 7, 5, 7, true}));

struct AssignCase {
    int width, height;           // the bitmap's
    int otherWidth, otherHeight; // what it takes over
};

class AssignTest : public testing::TestWithParam<AssignCase> {};

// The pixels change hands without a copy, and each side tells its observers what SetSize
// would have told them.
TEST_P(AssignTest, TakesOverThePixelsAndLeavesTheOtherEmpty) {
    const AssignCase& c = GetParam();
    TBitmap32 bitmap;
    bitmap.SetSize(c.width, c.height);
    Fill(bitmap, 0x10203040u);
    TBitmap32 other;
    other.SetSize(c.otherWidth, c.otherHeight);
    Fill(other, 0xA0B0C0D0u);
    const auto pixels = Pixels(other);
    // Finding this same address in the target afterwards proves that the block was handed over and
    // not copied.
    const TColor32* bits = other.Bits();
    Observer observer(bitmap);
    Observer otherObserver(other);

    bitmap.Assign(std::move(other));

    EXPECT_EQ(bitmap.Width(), c.otherWidth);
    EXPECT_EQ(bitmap.Height(), c.otherHeight);
    EXPECT_EQ(bitmap.Bits(), bits);
    EXPECT_EQ(Pixels(bitmap), pixels);
    const bool resized = c.width != c.otherWidth || c.height != c.otherHeight;
    EXPECT_EQ(observer.resizes, resized ? 1 : 0);
    // Taking over counts as a change even when both sizes agree, and even when both bitmaps are
    // empty; only the resize notice depends on the size.
    EXPECT_EQ(observer.changes, 1);

    EXPECT_TRUE(other.Empty());
    EXPECT_EQ(other.Width(), 0);
    EXPECT_EQ(other.Height(), 0);
    EXPECT_EQ(other.Bits(), nullptr);
    // Goes by the dimensions and not by the pixels: a 0 x 4 source holds none, yet its height
    // drops to 0, so its observers hear of it.
    const bool otherResized = c.otherWidth != 0 || c.otherHeight != 0;
    EXPECT_EQ(otherObserver.resizes, otherResized ? 1 : 0);
    EXPECT_EQ(otherObserver.changes, otherResized ? 1 : 0);

    // Both go on as bitmaps of their own.
    other.SetSize(2, 2);
    // Writing to the other bitmap must not show in the first, which it would if they still shared
    // a block.
    Fill(other, 1);
    EXPECT_EQ(Pixels(bitmap), pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AssignTest,
                         testing::Values(AssignCase{3, 2, 5, 4}, AssignCase{3, 2, 3, 2},
                                         AssignCase{0, 0, 4, 1}, AssignCase{3, 2, 0, 0},
                                         AssignCase{3, 2, 0, 4}, AssignCase{0, 0, 0, 0},
                                         AssignCase{1024, 1024, 7, 3}, AssignCase{7, 3, 1024, 1024},
                                         AssignCase{1024, 1024, 1024, 1024}));

TEST(Bitmap32, AssigningABitmapToItselfChangesNothing) {
    TBitmap32 bitmap;
    bitmap.SetSize(3, 2);
    Fill(bitmap, 0x10203040u);
    const auto pixels = Pixels(bitmap);
    Observer observer(bitmap);

    // Source and target are one object here. Emptying the source after taking it over would lose
    // the pixels, so this case has to leave everything alone. It also sends no notice, unlike an
    // Assign from another bitmap.
    TBitmap32& self = bitmap;
    bitmap.Assign(std::move(self));

    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(Pixels(bitmap), pixels);
    EXPECT_EQ(observer.changes, 0);
    EXPECT_EQ(observer.resizes, 0);
}

TEST(Bitmap32, DeleteEmptiesAndNotifies) {
    TBitmap32 bitmap;
    EXPECT_TRUE(bitmap.Empty());
    bitmap.SetSize(4, 3);
    EXPECT_FALSE(bitmap.Empty());
    ASSERT_NE(bitmap.Bits(), nullptr);
    Observer observer(bitmap);

    bitmap.Delete();

    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_EQ(bitmap.Bits(), nullptr);
    EXPECT_EQ(observer.resizes, 1);
    EXPECT_EQ(observer.changes, 1);

    // The bitmap is already 0 x 0, so the counts stay where the first Delete left them.
    bitmap.Delete();
    EXPECT_EQ(observer.changes, 1) << "deleting an empty bitmap changes nothing";
}

struct FlipCase {
    int width, height;
};

class FlipTest : public testing::TestWithParam<FlipCase> {};

TEST_P(FlipTest, SwapsRowsInPlaceAndNotifiesOnce) {
    const auto [w, h] = GetParam();
    TBitmap32 bitmap;
    bitmap.SetSize(w, h);
    Fill(bitmap, 0xFF000000u);
    const auto before = Pixels(bitmap);
    const TColor32* bits = bitmap.Bits();
    Observer observer(bitmap);

    bitmap.FlipVert();

    // The rows are swapped within the same block, so pointers taken before the flip stay valid.
    EXPECT_EQ(bitmap.Bits(), bits);
    EXPECT_EQ(observer.changes, 1);
    EXPECT_EQ(observer.resizes, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Row y must hold what row h - 1 - y held. In the 3 x 5 case, x = 2 and y = 1 compares
            // with before[(5 - 1 - 1) * 3 + 2], which is before[11].
            ASSERT_EQ(bitmap.ScanLine(y)[x], before[(h - 1 - y) * w + x]) << x << "," << y;
        }
    }
}

// Odd heights have a middle row that must stay in place, and a height of 1 has nothing to swap.
INSTANTIATE_TEST_SUITE_P(Shapes, FlipTest,
                         testing::Values(FlipCase{1, 1}, FlipCase{5, 1}, FlipCase{3, 2},
                                         FlipCase{3, 5}, FlipCase{4, 6}, FlipCase{1, 7}));

TEST(Bitmap32, FlipOfAnEmptyBitmapStillNotifies) {
    TBitmap32 bitmap;
    Observer observer(bitmap);
    // Unlike SetSize and Delete, FlipVert sends its notice even when there is nothing to alter.
    bitmap.FlipVert();
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(observer.changes, 1);
}

TEST(Bitmap32, SeveralObserversFollowEveryChange) {
    TBitmap32 bitmap;
    Observer first(bitmap);
    Observer second(bitmap);
    Observer third(bitmap);

    bitmap.SetSize(2, 2);
    bitmap.FlipVert();
    bitmap.Changed();

    for (const Observer* o : {&first, &second, &third}) {
        // SetSize, FlipVert and Changed each count as one change, and only SetSize is also a
        // resize.
        EXPECT_EQ(o->changes, 3);
        EXPECT_EQ(o->resizes, 1);
    }
}

TEST(Bitmap32, ResamplerSettingNotifiesOnlyWhenItChanges) {
    TBitmap32 bitmap;
    Observer observer(bitmap);
    bitmap.SetResamplerClassName(QStringLiteral("TLinearResampler"));
    // The same name a second time is no change, so the count stays at 1.
    bitmap.SetResamplerClassName(QStringLiteral("TLinearResampler"));
    EXPECT_EQ(bitmap.ResamplerClassName(), QStringLiteral("TLinearResampler"));
    EXPECT_EQ(observer.changes, 1);
}

struct LimitCase {
    int width, height;
    const char* refusal; // empty when the size is held
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.width << " x " << c.height;
}

class SizeLimitTest : public testing::TestWithParam<LimitCase> {};

// A refused size is the clear error, and the bitmap keeps what it had and says nothing.
TEST_P(SizeLimitTest, RefusesSizesBeyondFourGibibytesOfPixels) {
    const LimitCase& c = GetParam();
    // Sizes that are held are only checked and not allocated; the largest would take 4 GiB.
    if (*c.refusal == '\0') {
        EXPECT_NO_THROW(TBitmap32::CheckSize(c.width, c.height));
        return;
    }
    try {
        TBitmap32::CheckSize(c.width, c.height);
        ADD_FAILURE() << "CheckSize held it";
    } catch (const EBitmap32Error& e) {
        EXPECT_STREQ(e.what(), c.refusal);
    }

    TBitmap32 bitmap;
    bitmap.SetSize(3, 2);
    Fill(bitmap, 0x10203040u);
    const auto before = Pixels(bitmap);
    const TColor32* bits = bitmap.Bits();
    // From here on SetSize must throw before it touches anything, so both counts have to stay at
    // 0.
    Observer observer(bitmap);
    try {
        bitmap.SetSize(c.width, c.height);
        ADD_FAILURE() << "SetSize took it";
    } catch (const EBitmap32Error& e) {
        EXPECT_STREQ(e.what(), c.refusal);
    }
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Bits(), bits);
    EXPECT_EQ(Pixels(bitmap), before);
    EXPECT_EQ(observer.changes, 0);
    EXPECT_EQ(observer.resizes, 0);
}

// At four bytes a pixel, 32768 x 32768 is exactly 4 GiB and still held; one more column is
// refused, though its message rounds to 4.0. The pixel count of 65535 x 32767 fits an int, but its
// bytes, 8589541380, would wrap to 4294574084 in 32 bits and pass for less than 4 GiB. The last
// case comes to just under 2^64 bytes, too many for a signed 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeLimitTest,
    testing::Values(
        LimitCase{20000, 20000, ""}, LimitCase{32768, 32768, ""}, LimitCase{0, INT_MAX, ""},
        LimitCase{-7, INT_MAX, ""},
        LimitCase{32769, 32768, "Cannot hold a bitmap of 32769 x 32768 pixels (4.0 GiB)"},
        LimitCase{65535, 32767, "Cannot hold a bitmap of 65535 x 32767 pixels (8.0 GiB)"},
        LimitCase{1, INT_MAX, "Cannot hold a bitmap of 1 x 2147483647 pixels (8.0 GiB)"},
        LimitCase{INT_MAX, INT_MAX,
                  "Cannot hold a bitmap of 2147483647 x 2147483647 pixels "
                  "(17179869168.0 GiB)"}));

namespace {

// The address space the process has mapped now.
rlim_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    // The first number in statm is the total mapped size in pages, hence the multiplication by the
    // page size.
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Grows a bitmap beyond what the address space allows; exits 0 only if that ended in the
// error, written to stderr, with the bitmap as it was.
[[noreturn]] void GrowBeyondTheAddressSpace() {
    TBitmap32 bitmap;
    bitmap.SetSize(3, 2);
    Fill(bitmap, 0x10203040u);
    const auto before = Pixels(bitmap);
    Observer observer(bitmap);
    // Leaves 64 MiB above what is mapped now: enough for small allocations such as the error's
    // text, far too little for the 1600000000 bytes asked for below. It is measured last, so that
    // the preparation above is already included.
    const rlimit limit{MappedBytes() + (rlim_t{64} << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    try {
        bitmap.SetSize(20000, 20000);
    } catch (const EBitmap32Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        const bool kept = bitmap.Width() == 3 && bitmap.Height() == 2 && Pixels(bitmap) == before &&
                          observer.changes == 0 && observer.resizes == 0;
        // The exit code tells the outcomes apart: 0 for the error with the bitmap unchanged, 2 for
        // the error with something altered, and 1 below when no error came. _Exit skips
        // destructors and exit handlers, so nothing more runs under the lowered limit.
        std::_Exit(kept ? 0 : 2);
    }
    std::_Exit(1);
}

} // namespace

// Memory that cannot be had ends in the same kind of error, naming the size.
TEST(Bitmap32DeathTest, MemoryThatCannotBeHadIsAClearError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of throwing";
#endif
    // The statement runs in a child process, so the limit does not touch the other tests. The text
    // is a regular expression matched against the child's standard error, hence the escaped
    // brackets and dot; 1600000000 bytes are 1.49 GiB, shown as 1.5.
    EXPECT_EXIT(GrowBeyondTheAddressSpace(), testing::ExitedWithCode(0),
                "Cannot hold a bitmap of 20000 x 20000 pixels \\(1\\.5 GiB\\): out of memory");
}
