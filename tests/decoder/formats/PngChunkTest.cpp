// What a PNG file holds that this FreeImage leaves unread, read by the decoder from the file's
// bytes: its ICC profile (iCCP) and its EXIF orientation (eXIf). Damaged chunks are ignored.
#include "DecoderOpen.h"
#include "Exif.h"
#include "ImageTesting.h"
#include "Png.h"
#include "ProfileCheck.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

const std::string Fixtures = PIXMELD_ORIENTATION_FIXTURES;
const std::string Colour = PIXMELD_COLOUR_FIXTURES;

using TBytes = std::vector<std::byte>;

TBytes Text(const std::string& text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

void Put32(TBytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::byte>(value >> shift));
}

TBytes Chunk(const std::string& type, const TBytes& data) {
    TBytes chunk;
    Put32(chunk, static_cast<uint32_t>(data.size()));
    const TBytes body = [&] {
        TBytes b = Text(type);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }();
    chunk.insert(chunk.end(), body.begin(), body.end());
    Put32(chunk, static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return chunk;
}

TBytes Compressed(const TBytes& data) {
    uLongf size = compressBound(data.size());
    TBytes out(size);
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(data.data()), data.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// An iCCP chunk's data: the profile's name, its end, the compression method, the stream.
TBytes ProfileData(const TBytes& stream, const std::string& name = "ICC profile") {
    TBytes data = Text(name);
    data.push_back(std::byte{0});
    data.push_back(std::byte{0});
    data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

// A big-endian EXIF block with one directory of one entry: orientation, a single short.
TBytes Exif(uint16_t orientation, uint32_t directoryAt = 8, uint16_t entries = 1) {
    TBytes exif = Text(std::string("MM\0*", 4));
    Put32(exif, directoryAt);
    exif.push_back(static_cast<std::byte>(entries >> 8));
    exif.push_back(static_cast<std::byte>(entries));
    for (const int b : {0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1})
        exif.push_back(static_cast<std::byte>(b));
    exif.push_back(static_cast<std::byte>(orientation >> 8));
    exif.push_back(static_cast<std::byte>(orientation));
    Put32(exif, 0);
    Put32(exif, 0);
    return exif;
}

// The chunks of a PNG file after its signature, whole.
std::vector<std::pair<std::string, TBytes>> Chunks(const TBytes& file) {
    std::vector<std::pair<std::string, TBytes>> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) |
                              (size_t(file[at + 2]) << 8) | size_t(file[at + 3]);
        const std::string type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        chunks.emplace_back(type, TBytes(file.begin() + at, file.begin() + at + 12 + length));
        at += 12 + length;
    }
    return chunks;
}

// The stored picture of o8.png (16 x 24), its own eXIf replaced by the chunks given.
TBytes PngWith(const std::vector<TBytes>& extra) {
    const TBytes source = ReadFileBytes(Fixtures + "/o8.png");
    TBytes file(source.begin(), source.begin() + 8);
    for (const auto& [type, chunk] : Chunks(source)) {
        if (type == "eXIf")
            continue;
        file.insert(file.end(), chunk.begin(), chunk.end());
        if (type == "IHDR")
            for (const TBytes& e : extra)
                file.insert(file.end(), e.begin(), e.end());
    }
    return file;
}

// The profile of green-swapped.png (colord's SwappedRedAndGreen.icc), as its file holds it.
TBytes SwappedProfileStream() {
    for (const auto& [type, chunk] : Chunks(ReadFileBytes(Colour + "/green-swapped.png")))
        if (type == "iCCP") {
            const auto name = std::find(chunk.begin() + 8, chunk.end(), std::byte{0});
            return TBytes(name + 2, chunk.end() - 4);
        }
    ADD_FAILURE() << "no iCCP in green-swapped.png";
    return {};
}

TBytes ProfileBytes(FIBITMAP* image) {
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(image);
    const auto* data = static_cast<const std::byte*>(icc->data);
    return icc->size > 0 ? TBytes(data, data + icc->size) : TBytes{};
}

TDecodeResult Decode(const std::string& path) {
    return DecodeFile(path, TLoadRequest{.asks = AskUpright});
}

// ImageMagick's PNG arrives with the profile its JPEG brother carries, which FreeImage reads
// itself: both as lcms2 writes it.
TEST(PngChunks, TheProfileOfAnImageMagickPngArrives) {
    const TDecodeResult png = DecodeFile(Colour + "/green-swapped.png");
    const TDecodeResult jpeg = DecodeFile(Colour + "/green-swapped.jpg");
    ASSERT_TRUE(png.image);
    ASSERT_TRUE(jpeg.image);
    EXPECT_FALSE(ProfileBytes(png.image.get()).empty());
    EXPECT_EQ(ProfileBytes(png.image.get()), ProfileBytes(jpeg.image.get()));
}

struct TChunkCase {
    const char* name;
    std::function<std::vector<TBytes>()> chunks;
    bool profile;
    bool turned;
};

void PrintTo(const TChunkCase& c, std::ostream* os) {
    *os << c.name;
}

TBytes WithWrongChecksum(TBytes chunk) {
    chunk.back() ^= std::byte{1};
    return chunk;
}

const TChunkCase ChunkCases[] = {
    {"Whole",
     [] {
         return std::vector<TBytes>{Chunk("iCCP", ProfileData(SwappedProfileStream())),
                                    Chunk("eXIf", Exif(8))};
     },
     true, true},
    {"ProfileChecksumWrong",
     [] {
         return std::vector<TBytes>{
             WithWrongChecksum(Chunk("iCCP", ProfileData(SwappedProfileStream())))};
     },
     false, false},
    {"ProfileStreamCut",
     [] {
         TBytes stream = SwappedProfileStream();
         stream.resize(stream.size() / 2);
         return std::vector<TBytes>{Chunk("iCCP", ProfileData(stream))};
     },
     false, false},
    // 17 MiB of zeros in 17 KiB: inflated no further than any profile could need.
    {"ProfileInflatesBeyondAnyProfile",
     [] { return std::vector<TBytes>{Chunk("iCCP", ProfileData(Compressed(TBytes(17 << 20))))}; },
     false, false},
    {"ProfileWithoutName",
     [] { return std::vector<TBytes>{Chunk("iCCP", ProfileData(SwappedProfileStream(), ""))}; },
     false, false},
    {"ProfileNotAProfile",
     [] {
         return std::vector<TBytes>{Chunk("iCCP", ProfileData(Compressed(Text("not a profile"))))};
     },
     false, false},
    {"ExifChecksumWrong",
     [] { return std::vector<TBytes>{WithWrongChecksum(Chunk("eXIf", Exif(8)))}; }, false, false},
    {"ExifOrientationNine", [] { return std::vector<TBytes>{Chunk("eXIf", Exif(9))}; }, false,
     false},
    {"ExifDirectoryPastTheEnd",
     [] { return std::vector<TBytes>{Chunk("eXIf", Exif(8, 0xFFFFFFF0u))}; }, false, false},
    {"ExifEntriesPastTheEnd", [] { return std::vector<TBytes>{Chunk("eXIf", Exif(8, 8, 0xFFFF))}; },
     false, false},
    {"ExifNotTiff",
     [] { return std::vector<TBytes>{Chunk("eXIf", Text("Exif and nothing more"))}; }, false,
     false},
};

class PngChunk : public testing::TestWithParam<TChunkCase> {};

TEST_P(PngChunk, IsReadOrIgnoredSafely) {
    TTempDir dir;
    const std::string path = dir.File("chunks.png");
    WriteFileBytes(path, PngWith(GetParam().chunks()));
    const TDecodeResult result = Decode(path);
    ASSERT_EQ(result.outcome.status, TLoadStatus::Loaded)
        << "decoder ended " << static_cast<int>(result.end) << ", signal " << result.signal;
    EXPECT_EQ(ProfileBytes(result.image.get()).empty(), !GetParam().profile);
    EXPECT_EQ(FreeImage_GetWidth(result.image.get()), GetParam().turned ? 24u : 16u);
    EXPECT_EQ(result.outcome.facts.bits, GetParam().turned ? FactTurnedUpright : 0u);

    // The same reading here, where the sanitizers watch it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const TPngChunks chunks = ReadPngChunks(TFileBytes(fd, std::filesystem::file_size(path)), true);
    close(fd);
    if (GetParam().profile) {
        EXPECT_FALSE(chunks.profile.empty());
    }
    EXPECT_EQ(ExifOrientation(chunks.exif) == 8, GetParam().turned);
}

INSTANTIATE_TEST_SUITE_P(, PngChunk, testing::ValuesIn(ChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the request, each file comes back as FreeImage_Load gives it, unturned, but for the
// PNG profile, which no fixture here has.
TEST(Upright, OnlyWhenAsked) {
    for (const char* name : {"o6.jpg", "o6.tif", "ycbcr6.tif", "o6.webp", "o8.png"}) {
        SCOPED_TRACE(name);
        const std::string path = Fixtures + "/" + name;
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
        const TFreeImagePtr local(FreeImage_Load(format, path.c_str(), 0));
        ASSERT_TRUE(local);
        const TDecodeResult remote = DecodeFile(path);
        ASSERT_TRUE(remote.image);
        EXPECT_EQ(remote.outcome.facts.bits, 0u);
        ExpectSameImage(local.get(), remote.image.get());
    }
}

// A JPEG turned by FreeImage's own flag is what the flag gives, its orientation then 1 in the
// parsed tags and in the raw EXIF block its writer puts back.
TEST(Upright, JpegAsFreeImagesFlagTurnsIt) {
    const std::string path = Fixtures + "/o6.jpg";
    const TFreeImagePtr local(FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_EXIFROTATE));
    ASSERT_TRUE(local);
    const TDecodeResult remote =
        DecodeFile(path, TLoadRequest{.asks = AskUpright}, TDecoderLimits::Defaults(), nullptr);
    ASSERT_TRUE(remote.image);
    EXPECT_EQ(remote.outcome.facts.bits, FactTurnedUpright);
    FIBITMAP* image = remote.image.get();
    ASSERT_EQ(FreeImage_GetWidth(image), FreeImage_GetWidth(local.get()));
    ASSERT_EQ(FreeImage_GetHeight(image), FreeImage_GetHeight(local.get()));
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y)
        EXPECT_EQ(std::memcmp(FreeImage_GetScanLine(image, y),
                              FreeImage_GetScanLine(local.get(), y), FreeImage_GetLine(image)),
                  0);

    FITAG* tag = nullptr;
    ASSERT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, image, "Orientation", &tag));
    EXPECT_EQ(*static_cast<const WORD*>(FreeImage_GetTagValue(tag)), 1);
    // The raw block, read back as FreeImage reads a file's.
    TTempDir dir;
    const std::string saved = dir.File("saved.jpg");
    ASSERT_TRUE(SaveImage(image, FIF_JPEG, saved, 0));
    const TFreeImagePtr again(FreeImage_Load(FIF_JPEG, saved.c_str(), 0));
    ASSERT_TRUE(again);
    ASSERT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, again.get(), "Orientation", &tag));
    EXPECT_EQ(*static_cast<const WORD*>(FreeImage_GetTagValue(tag)), 1);
    EXPECT_EQ(FreeImage_GetWidth(again.get()), FreeImage_GetWidth(image));
}

} // namespace
