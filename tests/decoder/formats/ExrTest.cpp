// What the decoder reads of an OpenEXR file itself: the display window that frames the data
// window FreeImage's loader gives, refused where the header is damaged; and what OpenEXR's
// words say of memory.
#include "FormatHooks.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string Fixtures = PIXMELD_EXR_FIXTURES;

using TBytes = std::vector<std::byte>;

// Where a header attribute's size field lies in the bytes of an OpenEXR file: its value
// follows it.
size_t SizeFieldOf(const TBytes& bytes, const std::string& name) {
    size_t at = 8;
    while (at < bytes.size() && bytes[at] != std::byte{0}) {
        const auto text = [&](size_t from) {
            return std::string(reinterpret_cast<const char*>(bytes.data() + from));
        };
        const std::string attribute = text(at);
        at += attribute.size() + 1;
        at += text(at).size() + 1;
        if (attribute == name)
            return at;
        int32_t size = 0;
        std::memcpy(&size, bytes.data() + at, 4);
        at += 4 + static_cast<size_t>(size);
    }
    ADD_FAILURE() << "no attribute " << name;
    return 0;
}

void SetBox(TBytes& bytes, const std::string& name, std::array<int32_t, 4> box) {
    std::memcpy(bytes.data() + SizeFieldOf(bytes, name) + 4, box.data(), sizeof box);
}

std::optional<TFrame> FrameOf(const TBytes& bytes) {
    TTempDir dir;
    const std::string path = dir.File("frame.exr");
    WriteFileBytes(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::optional<TFrame> frame = FormatHooks(FIF_EXR).frame(TFileBytes(fd, bytes.size()));
    close(fd);
    return frame;
}

std::string Describe(const std::optional<TFrame>& frame) {
    if (!frame)
        return "none";
    return std::to_string(frame->imageWidth) + " x " + std::to_string(frame->imageHeight) + " at " +
           std::to_string(frame->left) + ", " + std::to_string(frame->top) + " in " +
           std::to_string(frame->width) + " x " + std::to_string(frame->height);
}

struct TFrameCase {
    const char* name;
    // What is done to inside.exr: data window (8 6)-(23 17), display window (0 0)-(31 23).
    std::function<void(TBytes&)> change;
    std::optional<TFrame> expected;
};

void PrintTo(const TFrameCase& c, std::ostream* out) {
    *out << c.name;
}

class ExrFrame : public testing::TestWithParam<TFrameCase> {};

TEST_P(ExrFrame, IsTheDisplayWindowOrNone) {
    const TFrameCase& c = GetParam();
    TBytes bytes = ReadFileBytes(Fixtures + "/inside.exr");
    ASSERT_FALSE(bytes.empty());
    c.change(bytes);
    EXPECT_EQ(Describe(FrameOf(bytes)), Describe(c.expected));
}

const TFrameCase FrameCases[] = {
    {"AsWritten", [](TBytes&) {}, TFrame{16, 12, 32, 24, 8, 6}},
    {"DataWindowAboveAndLeft",
     [](TBytes& b) {
         SetBox(b, "dataWindow", {-4, -3, 11, 8});
     },
     TFrame{16, 12, 32, 24, -4, -3}},
    {"DisplayWindowAwayFromTheOrigin",
     [](TBytes& b) {
         SetBox(b, "displayWindow", {-100, 5, -69, 28});
     },
     TFrame{16, 12, 32, 24, 108, 1}},
    {"DataWindowBeyondTheFrame",
     [](TBytes& b) {
         SetBox(b, "displayWindow", {30, 20, 33, 21});
     },
     TFrame{16, 12, 4, 2, -22, -14}},
    {"LargerThanAnyImage",
     [](TBytes& b) {
         SetBox(b, "displayWindow", {0, 0, 65535, 32767});
     },
     TFrame{16, 12, 65536, 32768, 8, 6}},
    {"TheSameWindows",
     [](TBytes& b) {
         SetBox(b, "displayWindow", {8, 6, 23, 17});
     },
     std::nullopt},
    {"DisplayWindowReversed",
     [](TBytes& b) {
         SetBox(b, "displayWindow", {31, 0, 0, 23});
     },
     std::nullopt},
    {"DataWindowReversed",
     [](TBytes& b) {
         SetBox(b, "dataWindow", {8, 17, 23, 6});
     },
     std::nullopt},
    {"WiderThanAnyWindow",
     [](TBytes& b) {
         SetBox(b, "displayWindow", {INT_MIN, 0, INT_MAX, 23});
     },
     std::nullopt},
    // OpenEXR's C++ library, which FreeImage loads with, reads 16 bytes of a box whatever
    // its size says, and so the rest of the header otherwise than the size says.
    {"BoxOfAnotherSize",
     [](TBytes& b) {
         const size_t at = SizeFieldOf(b, "displayWindow");
         const int32_t size = 20;
         std::memcpy(b.data() + at, &size, 4);
         b.insert(b.begin() + static_cast<ptrdiff_t>(at + 4 + 16), 4, std::byte{0});
     },
     std::nullopt},
    {"NoDisplayWindow",
     [](TBytes& b) {
         const size_t at = SizeFieldOf(b, "displayWindow");
         std::memcpy(b.data() + at - std::strlen("box2i") - 1 - std::strlen("displayWindow") - 1,
                     "displayWindoW", 13);
     },
     std::nullopt},
    {"CutWithinTheHeader", [](TBytes& b) { b.resize(SizeFieldOf(b, "displayWindow") + 10); },
     std::nullopt},
    {"NoOpenExrFile", [](TBytes& b) { b[0] = std::byte{0}; }, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Headers, ExrFrame, testing::ValuesIn(FrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
        // The file's own words, quoted.
        {"Cannot read image file \"\". Unexpected type for image attribute \"Failed to "
         "allocate memory for scanline buffers\".",
         false},
    };
    const auto says = FormatHooks(FIF_EXR).saysOutOfMemory;
    ASSERT_NE(says, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(says(c.message), c.outOfMemory) << c.message;
}

} // namespace
