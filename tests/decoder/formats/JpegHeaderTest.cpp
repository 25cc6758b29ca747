// The JPEG home reads a file's layout from its frame header, where FreeImage's header-only
// read decodes every scan of a file of several, and it reads the layout FreeImage's does:
// for every JPEG among the fixtures, for files bent as libjpeg refuses them or lets them
// pass, and with each of the loader's flags that changes what it gives.
#include "FileBytes.h"
#include "FormatHooks.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::byte>;

const fs::path Fixtures = PIXMELD_FIXTURES;

// The loader's flags that change its layout, and some that do not.
const int Flags[] = {0,
                     JPEG_CMYK,
                     JPEG_GREYSCALE,
                     JPEG_GREYSCALE | JPEG_CMYK,
                     JPEG_EXIFROTATE,
                     JPEG_ACCURATE,
                     JPEG_FAST,
                     1 << 16,
                     20 << 16,
                     100 << 16,
                     JPEG_CMYK | 7 << 16};

std::string Describe(FIBITMAP* image) {
    if (!image)
        return "none";
    return std::to_string(FreeImage_GetWidth(image)) + " x " +
           std::to_string(FreeImage_GetHeight(image)) + ", " +
           std::to_string(FreeImage_GetBPP(image)) + " bits, colour type " +
           std::to_string(FreeImage_GetColorType(image));
}

// Whether both are without pixels and of the same layout, as the program is told it
// (TLayout) and allocates it, palette included.
void ExpectSameHeader(FIBITMAP* expected, FIBITMAP* actual) {
    ASSERT_EQ(expected == nullptr, actual == nullptr)
        << "FreeImage: " << Describe(expected) << "; the home: " << Describe(actual);
    if (!expected)
        return;
    EXPECT_FALSE(FreeImage_HasPixels(actual));
    EXPECT_EQ(FreeImage_GetImageType(actual), FreeImage_GetImageType(expected));
    EXPECT_EQ(FreeImage_GetWidth(actual), FreeImage_GetWidth(expected));
    EXPECT_EQ(FreeImage_GetHeight(actual), FreeImage_GetHeight(expected));
    EXPECT_EQ(FreeImage_GetBPP(actual), FreeImage_GetBPP(expected));
    EXPECT_EQ(FreeImage_GetPitch(actual), FreeImage_GetPitch(expected));
    EXPECT_EQ(FreeImage_GetRedMask(actual), FreeImage_GetRedMask(expected));
    EXPECT_EQ(FreeImage_GetGreenMask(actual), FreeImage_GetGreenMask(expected));
    EXPECT_EQ(FreeImage_GetBlueMask(actual), FreeImage_GetBlueMask(expected));
    EXPECT_EQ(FreeImage_GetColorType(actual), FreeImage_GetColorType(expected));
    ASSERT_EQ(FreeImage_GetColorsUsed(actual), FreeImage_GetColorsUsed(expected));
    const RGBQUAD* wanted = FreeImage_GetPalette(expected);
    const RGBQUAD* given = FreeImage_GetPalette(actual);
    for (unsigned i = 0; i < FreeImage_GetColorsUsed(expected); ++i)
        EXPECT_TRUE(wanted[i].rgbRed == given[i].rgbRed &&
                    wanted[i].rgbGreen == given[i].rgbGreen &&
                    wanted[i].rgbBlue == given[i].rgbBlue)
            << "palette entry " << i;
}

struct THeaders {
    TFreeImagePtr freeImage;
    TFreeImagePtr home;
    // What the home read of the file for it.
    uint64_t homeRead = 0;
};

THeaders ReadHeaders(const std::string& path, int flags) {
    THeaders headers;
    headers.freeImage.reset(FreeImage_Load(FIF_JPEG, path.c_str(), flags | FIF_LOAD_NOPIXELS));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0)
        return headers;
    const TFileBytes file(fd, fs::file_size(path));
    headers.home = FormatHooks(FIF_JPEG).readHeader(file, flags);
    headers.homeRead = file.BytesRead();
    close(fd);
    return headers;
}

// Every JPEG among the fixtures but the hostile ones, which are never read in this process.
std::vector<std::string> JpegFixtures() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Fixtures)) {
        const fs::path relative = fs::relative(entry.path(), Fixtures);
        if (entry.is_regular_file() && entry.path().extension() == ".jpg" &&
            *relative.begin() != "hostile")
            files.push_back(relative.string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class JpegFixtureHeader : public testing::TestWithParam<std::string> {};

TEST_P(JpegFixtureHeader, IsTheLayoutFreeImageReads) {
    const std::string path = (Fixtures / GetParam()).string();
    for (const int flags : Flags) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        const THeaders headers = ReadHeaders(path, flags);
        // Every fixture has a frame the home reads.
        if (flags == 0) {
            ASSERT_TRUE(headers.home);
        }
        if (!headers.freeImage && headers.home) {
            // FreeImage's header-only read decodes the scans, and fails where one is
            // damaged; so does its load, and the layout declared meets no image.
            EXPECT_FALSE(TFreeImagePtr(FreeImage_Load(FIF_JPEG, path.c_str(), flags)));
        } else {
            ExpectSameHeader(headers.freeImage.get(), headers.home.get());
        }
        // Segment headers and the frame, not the scans.
        EXPECT_LT(headers.homeRead, 1024u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegFixtureHeader, testing::ValuesIn(JpegFixtures()), [](const auto& info) {
        std::string name = info.param;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// Where the first frame header's marker lies.
size_t FrameAt(const TBytes& bytes) {
    for (size_t at = 2; at + 1 < bytes.size(); ++at)
        if (bytes[at] == std::byte{0xFF} && bytes[at + 1] == std::byte{0xC0})
            return at;
    ADD_FAILURE() << "no baseline frame";
    return 0;
}

void Insert(TBytes& bytes, size_t at, std::initializer_list<unsigned> inserted) {
    std::vector<std::byte> more;
    for (const unsigned byte : inserted)
        more.push_back(static_cast<std::byte>(byte));
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), more.begin(), more.end());
}

// How libjpeg takes a bent file.
enum class TTaken {
    // Its header read ends with the frame's layout.
    Read,
    // It fails.
    Refused,
    // It passes over what is bent with a warning; the home declares nothing of such a file,
    // which the load then tells.
    PassedOver,
};

struct TBentCase {
    const char* name;
    std::function<void(TBytes&, size_t frame)> bend;
    TTaken taken;
};

void PrintTo(const TBentCase& c, std::ostream* out) {
    *out << c.name;
}

class JpegBentHeader : public testing::TestWithParam<TBentCase> {};

TEST_P(JpegBentHeader, IsReadAsLibjpegReadsIt) {
    const TBentCase& c = GetParam();
    TBytes bytes = ReadFileBytes((Fixtures / "jpeg" / "restart.jpg").string());
    c.bend(bytes, FrameAt(bytes));
    const TTempDir dir;
    const std::string path = dir.File("bent.jpg");
    WriteFileBytes(path, bytes);
    for (const int flags : Flags) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        const THeaders headers = ReadHeaders(path, flags);
        switch (c.taken) {
        case TTaken::Read:
            if (flags == 0) {
                ASSERT_TRUE(headers.freeImage);
            }
            ExpectSameHeader(headers.freeImage.get(), headers.home.get());
            break;
        case TTaken::Refused:
            EXPECT_FALSE(headers.freeImage) << Describe(headers.freeImage.get());
            EXPECT_FALSE(headers.home) << Describe(headers.home.get());
            break;
        case TTaken::PassedOver:
            if (flags == 0) {
                EXPECT_TRUE(headers.freeImage);
            }
            EXPECT_FALSE(headers.home) << Describe(headers.home.get());
            break;
        }
    }
}

// Offsets within the frame header from its marker: the precision, height, width, the count
// of components, and the first component's sampling factors.
constexpr size_t Precision = 4, Height = 5, Width = 7, Sampling = 11;

const TBentCase BentCases[] = {
    {"FillBytesBeforeTheFrame",
     [](TBytes& b, size_t at) {
         Insert(b, at, {0xFF, 0xFF, 0xFF});
     },
     TTaken::Read},
    {"RestartMarkerBeforeTheFrame",
     [](TBytes& b, size_t at) {
         Insert(b, at, {0xFF, 0xD0});
     },
     TTaken::Read},
    {"Precision12", [](TBytes& b, size_t at) { b[at + Precision] = std::byte{12}; },
     TTaken::Refused},
    {"Lossless", [](TBytes& b, size_t at) { b[at + 1] = std::byte{0xC3}; }, TTaken::Refused},
    {"Hierarchical", [](TBytes& b, size_t at) { b[at + 1] = std::byte{0xC5}; }, TTaken::Refused},
    {"HeightLeftToALaterMarker",
     [](TBytes& b, size_t at) { b[at + Height] = b[at + Height + 1] = std::byte{0}; },
     TTaken::Refused},
    {"WiderThanLibjpegTakes",
     [](TBytes& b, size_t at) { b[at + Width] = b[at + Width + 1] = std::byte{0xFF}; },
     TTaken::Refused},
    {"SamplingOfFive", [](TBytes& b, size_t at) { b[at + Sampling] = std::byte{0x51}; },
     TTaken::Refused},
    {"FrameLengthAmiss", [](TBytes& b, size_t at) { b[at + 3] = std::byte{0x12}; },
     TTaken::Refused},
    {"TwoFrames",
     [](TBytes& b, size_t at) {
         const size_t length = static_cast<size_t>(b[at + 2]) << 8 | static_cast<size_t>(b[at + 3]);
         const TBytes frame(b.begin() + static_cast<ptrdiff_t>(at),
                            b.begin() + static_cast<ptrdiff_t>(at + 2 + length));
         b.insert(b.begin() + static_cast<ptrdiff_t>(at), frame.begin(), frame.end());
     },
     TTaken::Refused},
    {"NoScan", [](TBytes& b, size_t at) { b.resize(at + 19); }, TTaken::Refused},
    {"NoStart", [](TBytes& b, size_t) { b[1] = std::byte{0xD9}; }, TTaken::Refused},
    {"BytesBeforeTheFrame",
     [](TBytes& b, size_t at) {
         Insert(b, at, {'x', 'y', 'z'});
     },
     TTaken::PassedOver},
};

INSTANTIATE_TEST_SUITE_P(Files, JpegBentHeader, testing::ValuesIn(BentCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
