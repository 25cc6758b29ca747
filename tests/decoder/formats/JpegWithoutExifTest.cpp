// A JPEG FreeImage's loader fails on is read again by the JPEG home without its EXIF segments,
// whose reader can crash on them: the image is FreeImage's, all but what it reads of the EXIF
// block, wherever a segment lies, and only EXIF is left out. A file with no EXIF segment is
// not read again: it would fail again.
#include "FileBytes.h"
#include "FormatHooks.h"
#include "ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

const fs::path Jpegs = fs::path(PIXMELD_FIXTURES) / "jpeg";

TBytes Fixture(const char* name) {
    return ReadFileBytes((Jpegs / name).string());
}

// Where the nth marker code lies, found byte by byte: for a file that holds no JPEG in its
// segments.
size_t MarkerAt(const TBytes& bytes, uint8_t code, int nth = 0) {
    for (size_t at = 2; at + 1 < bytes.size(); ++at)
        if (bytes[at] == std::byte{0xFF} && bytes[at + 1] == std::byte{code} && nth-- == 0)
            return at;
    return bytes.size();
}

size_t LengthAt(const TBytes& bytes, size_t at) {
    return static_cast<size_t>(bytes[at + 2]) << 8 | static_cast<size_t>(bytes[at + 3]);
}

// Where the first segment of marker code before the first scan begins, found segment by
// segment, past what they hold.
size_t SegmentAt(const TBytes& bytes, uint8_t code) {
    size_t at = 2;
    while (at + 3 < bytes.size() && bytes[at + 1] != std::byte{code} &&
           bytes[at + 1] != std::byte{0xDA})
        at += 2 + LengthAt(bytes, at);
    return at;
}

// The EXIF segment of the fixture that has one, thumbnail and all.
TBytes ExifSegment() {
    const TBytes file = Fixture("exif-thumbnail.jpg");
    const size_t at = SegmentAt(file, 0xE1);
    return {file.begin() + static_cast<ptrdiff_t>(at),
            file.begin() + static_cast<ptrdiff_t>(at + 2 + LengthAt(file, at))};
}

TBytes XmpSegment() {
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                            "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    TBytes segment{std::byte{0xFF}, std::byte{0xE1}, std::byte{0}, std::byte{0}};
    for (const char c : xmp)
        segment.push_back(static_cast<std::byte>(c));
    segment[2] = static_cast<std::byte>((segment.size() - 2) >> 8);
    segment[3] = static_cast<std::byte>(segment.size() - 2);
    return segment;
}

void InsertAt(TBytes& bytes, size_t at, const TBytes& inserted) {
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), inserted.begin(), inserted.end());
}

struct TCase {
    const char* name;
    std::function<TBytes()> make;
    // Whether it has an EXIF segment to leave out.
    bool hasExif;
    // Whether it has an XMP segment, which stays.
    bool hasXmp = false;
};

void PrintTo(const TCase& c, std::ostream* out) {
    *out << c.name;
}

const FREE_IMAGE_MDMODEL ExifModels[] = {FIMD_EXIF_MAIN,    FIMD_EXIF_EXIF,      FIMD_EXIF_GPS,
                                         FIMD_EXIF_INTEROP, FIMD_EXIF_MAKERNOTE, FIMD_EXIF_RAW};

class JpegWithoutExif : public testing::TestWithParam<TCase> {};

TEST_P(JpegWithoutExif, IsFreeImagesImageButItsExif) {
    const TCase& c = GetParam();
    const TBytes bytes = c.make();
    const TTempDir dir;
    const std::string path = dir.File("file.jpg");
    WriteFileBytes(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const TFileBytes file(fd, bytes.size());
    const TOwnReader& own = FormatHooks(FIF_JPEG).ownReader;
    ASSERT_TRUE(own.read);
    EXPECT_TRUE(own.leavesOutMetadata);
    const TOwnRead read = own.read(file, false);
    const TFreeImagePtr& image = read.image;
    const TFreeImagePtr header = own.read(file, true).image;
    close(fd);

    // As the pipeline loads a file for an own reader: CMYK kept as stored.
    const TFreeImagePtr expected(FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_CMYK));
    ASSERT_TRUE(expected);
    if (!c.hasExif) {
        EXPECT_FALSE(image);
        return;
    }
    ASSERT_TRUE(image);
    // A JPEG holds no alpha.
    EXPECT_FALSE(read.cmykAlpha);
    // FreeImage reads the EXIF that is left out.
    EXPECT_GT(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, expected.get()), 0u);
    for (const FREE_IMAGE_MDMODEL model : ExifModels) {
        EXPECT_EQ(FreeImage_GetMetadataCount(model, image.get()), 0u) << model;
        FreeImage_SetMetadata(model, expected.get(), nullptr, nullptr);
    }
    // Its thumbnail comes from the EXIF block.
    FreeImage_SetThumbnail(expected.get(), nullptr);
    ExpectSameImage(expected.get(), image.get());
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_XMP, image.get()) > 0, c.hasXmp);
    // Its layout, as the program is told it first.
    ASSERT_TRUE(header);
    EXPECT_FALSE(FreeImage_HasPixels(header.get()));
    EXPECT_EQ(FreeImage_GetWidth(header.get()), FreeImage_GetWidth(image.get()));
    EXPECT_EQ(FreeImage_GetHeight(header.get()), FreeImage_GetHeight(image.get()));
    EXPECT_EQ(FreeImage_GetBPP(header.get()), FreeImage_GetBPP(image.get()));
}

const TCase Cases[] = {
    {"ExifBeforeTheFrame", [] { return Fixture("exif-thumbnail.jpg"); }, true},
    {"TwoExifSegments",
     [] {
         TBytes bytes = Fixture("exif-thumbnail.jpg");
         InsertAt(bytes, SegmentAt(bytes, 0xDB), ExifSegment());
         return bytes;
     },
     true},
    // libjpeg reads the markers between scans, and FreeImage the EXIF among them.
    {"ExifBetweenScans",
     [] {
         TBytes bytes = Fixture("grey-progressive.jpg");
         InsertAt(bytes, MarkerAt(bytes, 0xDA, 1), ExifSegment());
         return bytes;
     },
     true},
    // Coded data, stuffed bytes and restart markers after it are passed on as they are.
    {"ExifBeforeCodedDataWithRestarts",
     [] {
         TBytes bytes = Fixture("restart.jpg");
         InsertAt(bytes, 2, ExifSegment());
         return bytes;
     },
     true},
    // XMP is another APP1 segment, which FreeImage reads safely: it stays.
    {"XmpStays",
     [] {
         TBytes bytes = Fixture("exif-thumbnail.jpg");
         InsertAt(bytes, SegmentAt(bytes, 0xDB), XmpSegment());
         return bytes;
     },
     true, true},
    {"CmykWithExif",
     [] {
         TBytes bytes = Fixture("cmyk.jpg");
         InsertAt(bytes, 2, ExifSegment());
         return bytes;
     },
     true},
    {"NoExif", [] { return Fixture("restart.jpg"); }, false},
    {"OnlyXmp",
     [] {
         TBytes bytes = Fixture("restart.jpg");
         InsertAt(bytes, 2, XmpSegment());
         return bytes;
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Files, JpegWithoutExif, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
