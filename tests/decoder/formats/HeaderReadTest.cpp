// Where FreeImage's header-only read costs about as much as the load, the format's home reads
// the layout from the file's own header, and it reads the layout FreeImage's does. JPEG: the
// loader decodes every scan of a file of several, where the home reads the frame header; XPM:
// the loader parses the whole colour table, a line a colour of a true-colour file, where the
// home reads the info string. Checked for every such file among the fixtures, for files bent
// as the loader refuses them or lets them pass, and with each of the loader's flags that
// changes what it gives.
#include "FileBytes.h"
#include "FormatHooks.h"
#include "ImageTesting.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::byte>;

const fs::path Fixtures = PIXMELD_FIXTURES;

// The JPEG loader's flags that change its layout, and some that do not.
const int JpegFlags[] = {0,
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
const int NoFlags[] = {0};

// The format of a file by its extension, and the flags to read it with.
FREE_IMAGE_FORMAT FormatOf(const fs::path& path) {
    return path.extension() == ".xpm" ? FIF_XPM : FIF_JPEG;
}
std::span<const int> FlagsOf(FREE_IMAGE_FORMAT format) {
    if (format == FIF_JPEG)
        return JpegFlags;
    return NoFlags;
}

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

THeaders ReadHeaders(FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
    THeaders headers;
    headers.freeImage.reset(FreeImage_Load(format, path.c_str(), flags | FIF_LOAD_NOPIXELS));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0)
        return headers;
    const TFileBytes file(fd, fs::file_size(path));
    headers.home = FormatHooks(format).readHeader(file, flags);
    headers.homeRead = file.BytesRead();
    close(fd);
    return headers;
}

// Every JPEG and XPM among the fixtures but the hostile ones, which are never read in this
// process.
std::vector<std::string> HeaderFixtures() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Fixtures)) {
        const fs::path relative = fs::relative(entry.path(), Fixtures);
        const fs::path extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".xpm") &&
            *relative.begin() != "hostile")
            files.push_back(relative.string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FixtureHeader : public testing::TestWithParam<std::string> {};

TEST_P(FixtureHeader, IsTheLayoutFreeImageReads) {
    const std::string path = (Fixtures / GetParam()).string();
    const FREE_IMAGE_FORMAT format = FormatOf(path);
    for (const int flags : FlagsOf(format)) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        const THeaders headers = ReadHeaders(format, path, flags);
        // Every fixture has a header the home reads.
        if (flags == 0) {
            ASSERT_TRUE(headers.home);
        }
        if (!headers.freeImage && headers.home) {
            // FreeImage's header-only read decodes the scans, and fails where one is
            // damaged; so does its load, and the layout declared meets no image.
            EXPECT_FALSE(TFreeImagePtr(FreeImage_Load(format, path.c_str(), flags)));
        } else {
            ExpectSameHeader(headers.freeImage.get(), headers.home.get());
        }
        // The header, not what follows it: a palette image's colour table at most.
        EXPECT_LT(headers.homeRead, 8192u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureHeader, testing::ValuesIn(HeaderFixtures()),
                         [](const auto& info) { return TestNameOf(info.param); });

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

// How the loader takes a bent file.
enum class TTaken {
    // Its header read ends with the layout.
    Read,
    // It fails.
    Refused,
    // Its header read fails where the home's does not, which reads less; the load fails too,
    // so the layout declared meets no image.
    FailsLater,
    // It passes over what is bent with a warning, or takes it for what it is not; the home
    // declares nothing of such a file, which the load then tells.
    PassedOver,
};

struct TBentCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    // The fixture that is bent.
    const char* file;
    std::function<void(TBytes&)> bend;
    TTaken taken;
};

void PrintTo(const TBentCase& c, std::ostream* out) {
    *out << c.name;
}

class BentHeader : public testing::TestWithParam<TBentCase> {};

TEST_P(BentHeader, IsReadAsTheLoaderReadsIt) {
    const TBentCase& c = GetParam();
    TBytes bytes = ReadFileBytes((Fixtures / c.file).string());
    c.bend(bytes);
    const TTempDir dir;
    const std::string path = dir.File("bent");
    WriteFileBytes(path, bytes);
    for (const int flags : FlagsOf(c.format)) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        const THeaders headers = ReadHeaders(c.format, path, flags);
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
        case TTaken::FailsLater:
            EXPECT_FALSE(headers.freeImage) << Describe(headers.freeImage.get());
            EXPECT_TRUE(headers.home);
            EXPECT_FALSE(TFreeImagePtr(FreeImage_Load(c.format, path.c_str(), flags)));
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

constexpr const char* Restart = "jpeg/restart.jpg";

// Bent from a file with a restart marker a row.
const TBentCase JpegCases[] = {
    {"FillBytesBeforeTheFrame", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         Insert(b, at, {0xFF, 0xFF, 0xFF});
     },
     TTaken::Read},
    {"RestartMarkerBeforeTheFrame", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         Insert(b, at, {0xFF, 0xD0});
     },
     TTaken::Read},
    {"Precision12", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + Precision] = std::byte{12};
     },
     TTaken::Refused},
    {"Lossless", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + 1] = std::byte{0xC3};
     },
     TTaken::Refused},
    {"Hierarchical", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + 1] = std::byte{0xC5};
     },
     TTaken::Refused},
    {"HeightLeftToALaterMarker", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + Height] = b[at + Height + 1] = std::byte{0};
     },
     TTaken::Refused},
    {"WiderThanLibjpegTakes", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + Width] = b[at + Width + 1] = std::byte{0xFF};
     },
     TTaken::Refused},
    {"SamplingOfFive", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + Sampling] = std::byte{0x51};
     },
     TTaken::Refused},
    {"FrameLengthAmiss", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b[at + 3] = std::byte{0x12};
     },
     TTaken::Refused},
    {"TwoFrames", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         const size_t length = static_cast<size_t>(b[at + 2]) << 8 | static_cast<size_t>(b[at + 3]);
         const TBytes frame(b.begin() + static_cast<ptrdiff_t>(at),
                            b.begin() + static_cast<ptrdiff_t>(at + 2 + length));
         b.insert(b.begin() + static_cast<ptrdiff_t>(at), frame.begin(), frame.end());
     },
     TTaken::Refused},
    {"NoScan", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         b.resize(at + 19);
     },
     TTaken::Refused},
    {"NoStart", FIF_JPEG, Restart, [](TBytes& b) { b[1] = std::byte{0xD9}; }, TTaken::Refused},
    {"BytesBeforeTheFrame", FIF_JPEG, Restart,
     [](TBytes& b) {
         const size_t at = FrameAt(b);
         Insert(b, at, {'x', 'y', 'z'});
     },
     TTaken::PassedOver},
};

INSTANTIATE_TEST_SUITE_P(Jpeg, BentHeader, testing::ValuesIn(JpegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first from, in the file's text, as to.
void Replace(TBytes& bytes, const std::string& from, const std::string& to) {
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    bytes.assign(data, data + text.size());
}

constexpr const char* TrueColour = "xpm/true-colour.xpm";
constexpr const char* Palette = "xpm/palette.xpm";
constexpr const char* TrueColourInfo = "\"40 30 1198 2\"";

const TBentCase XpmCases[] = {
    {"SignedNumbersAndMore", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\" +40\t+30 1198 2 and more\""); }, TTaken::Read},
    // Wherever the first brace lies, comments included.
    {"BraceInAComment", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, "/* XPM */", "/* XPM { */"); }, TTaken::Read},
    {"QuoteInACommentAfterTheBrace", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, "/* width", "/* \" width"); }, TTaken::Refused},
    {"NoWidth", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\"0 30 1198 2\""); }, TTaken::Refused},
    // The loader's sscanf takes it for 1215752191, and its load then crashes.
    {"WidthBeyondAnyInt", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\"99999999999 30 1198 2\""); },
     TTaken::PassedOver},
    {"ColoursBelowZero", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\"40 30 -5 2\""); }, TTaken::Refused},
    {"NoCharactersAPixel", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\"40 30 1198 0\""); }, TTaken::Refused},
    {"ThreeNumbers", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\"40 30 1198\""); }, TTaken::Refused},
    {"NoInfo", FIF_XPM, TrueColour, [](TBytes& b) { b.resize(60); }, TTaken::Refused},
    // Entries of two characters where the info says three a pixel.
    {"TrueColourTableAmiss", FIF_XPM, TrueColour,
     [](TBytes& b) { Replace(b, TrueColourInfo, "\"40 30 1198 3\""); }, TTaken::FailsLater},
    {"TrueColourTableCut", FIF_XPM, TrueColour, [](TBytes& b) { b.resize(b.size() / 2); },
     TTaken::FailsLater},
    {"PaletteTableCut", FIF_XPM, Palette, [](TBytes& b) { b.resize(1000); }, TTaken::Refused},
};

INSTANTIATE_TEST_SUITE_P(Xpm, BentHeader, testing::ValuesIn(XpmCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
