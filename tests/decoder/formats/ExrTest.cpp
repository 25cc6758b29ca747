// What the decoder reads of an OpenEXR file's loading itself: what OpenEXR's words say of
// memory.
#include "FormatHooks.h"

#include <gtest/gtest.h>

namespace {

// Only OpenEXR's words for an allocation of its own that was refused say the load wanted
// memory; its words for a damaged file, and FreeImage's own (whose allocations the decoder's
// heap sees), do not.
TEST(ExrMessages, SayOutOfMemoryOnlyForARefusedAllocation) {
    const struct {
        const char* message;
        bool outOfMemory;
    } cases[] = {
        {"Cannot read image file \"\". Failed to allocate memory for scanline buffers", true},
        {"Cannot read image file \"\". maximum bytes per scanline exceeds maximum permissible "
         "size",
         false},
        {"Cannot read image file \"\". Invalid display window in image header.", false},
        {"Error reading pixel data from image file \"\". Unexpected data block y coordinate.",
         false},
        {"Memory allocation failed", false},
    };
    const auto says = FormatHooks(FIF_EXR).saysOutOfMemory;
    ASSERT_NE(says, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(says(c.message), c.outOfMemory) << c.message;
}

} // namespace
