// The profile a file carries is the file's, as hostile as its pixels: the decoder hands on only
// what lcms2 can open and convert from, in lcms2's own writing.

#include "DecoderOpen.h"
#include "ImageTesting.h"
#include "ProfileCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// A JPEG made by ImageMagick with colord's SwappedRedAndGreen.icc (tests/fixtures/colour).
const std::string TaggedJpeg = PIXMELD_COLOUR_FIXTURES "/green-swapped.jpg";

void Put32(std::span<std::byte> at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::byte>(value >> (24 - 8 * i));
}

struct TProfileCase {
    const char* name;
    // Changes the profile's bytes in place; the file keeps its size.
    std::function<void(std::span<std::byte>)> damage;
    bool kept;
};

const TProfileCase ProfileCases[] = {
    {"Intact", [](std::span<std::byte>) {}, true},
    {"NotAProfile", [](std::span<std::byte> p) { std::memcpy(&p[36], "xxxx", 4); }, false},
    {"TooManyTags", [](std::span<std::byte> p) { Put32(p.subspan(128), 0xFFFFFFF0u); }, false},
    // Opens, as lcms2 reads tags only when asked, but nothing can be converted from it.
    {"TagsPastTheEnd",
     [](std::span<std::byte> p) {
         const auto tags = static_cast<uint32_t>(p[131]);
         for (uint32_t t = 0; t < tags; ++t)
             Put32(p.subspan(132 + 12 * t + 4), 0x7FFFFF00u);
     },
     false},
    {"GarbageTagData",
     [](std::span<std::byte> p) {
         for (size_t i = 132 + 12 * static_cast<size_t>(p[131]); i < p.size(); ++i)
             p[i] = static_cast<std::byte>(i * 37);
     },
     false},
    // A CMYK profile cannot describe RGB pixels.
    {"CmykOnRgb", [](std::span<std::byte> p) { std::memcpy(&p[16], "CMYK", 4); }, false},
};

class DecoderProfile : public testing::TestWithParam<TProfileCase> {};

TEST_P(DecoderProfile, ArrivesAsLcmsWritesItOrNotAtAll) {
    std::vector<std::byte> file = ReadFileBytes(TaggedJpeg);
    const char marker[] = "ICC_PROFILE";
    const auto found = std::search(file.begin(), file.end(), std::begin(marker), std::end(marker),
                                   [](std::byte a, char b) { return a == std::byte(b); });
    ASSERT_NE(found, file.end());
    // After the marker, its zero, and the chunk's number and count.
    const auto at = static_cast<size_t>(found - file.begin()) + sizeof marker + 2;
    const size_t size =
        (static_cast<size_t>(file[at + 2]) << 8) | static_cast<size_t>(file[at + 3]);
    ASSERT_LE(at + size, file.size());
    GetParam().damage(std::span(file).subspan(at, size));
    TTempDir dir;
    const std::string path = dir.File("tagged.jpg");
    WriteFileBytes(path, file);

    // FreeImage itself hands on whatever the file holds.
    const TFreeImagePtr local(FreeImage_Load(FIF_JPEG, path.c_str(), 0));
    ASSERT_TRUE(local);
    ASSERT_EQ(FreeImage_GetICCProfile(local.get())->size, static_cast<long>(size));

    const TDecodeResult remote = DecodeFile(path);
    ASSERT_EQ(remote.outcome.status, TLoadStatus::Loaded)
        << "decoder ended " << static_cast<int>(remote.end) << ", signal " << remote.signal;
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(remote.image.get());
    EXPECT_EQ(icc->size > 0, GetParam().kept);
    CanonicaliseProfile(local.get());
    ExpectSameImage(local.get(), remote.image.get());
}

INSTANTIATE_TEST_SUITE_P(, DecoderProfile, testing::ValuesIn(ProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
