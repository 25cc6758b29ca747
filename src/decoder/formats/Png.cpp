#include "Png.h"

#include "Exif.h"
#include "Homes.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 8> Signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Far beyond any real profile or EXIF block, and far below what the program accepts.
constexpr uint32_t MaxProfileBytes = uint32_t{16} << 20;
constexpr uint32_t MaxCompressedProfile = uint32_t{16} << 20;
constexpr uint32_t MaxExifBytes = uint32_t{4} << 20;
// Both chunks come before the image data; a file with more chunks before it is not read on.
constexpr int MaxChunks = 4096;

bool IsType(std::span<const std::byte> type, const char* name) {
    return std::memcmp(type.data(), name, 4) == 0;
}

// The chunk's data, when its checksum holds.
std::vector<std::byte> ChunkData(const TFileBytes& file, uint64_t at, uint32_t length) {
    std::vector<std::byte> chunk(uint64_t{length} + 8);
    if (!file.Read(at + 4, chunk))
        return {};
    const auto* bytes = reinterpret_cast<const Bytef*>(chunk.data());
    const uLong crc = crc32(crc32(0, nullptr, 0), bytes, length + 4);
    if (crc != Get32(std::span(chunk).subspan(length + 4), true))
        return {};
    return {chunk.begin() + 4, chunk.begin() + 4 + length};
}

// The profile of an iCCP chunk's data: a name of 1 to 79 bytes, its end, the compression
// method (0, zlib), then the zlib stream, inflated to at most MaxProfileBytes.
std::vector<std::byte> InflateProfile(std::span<const std::byte> data) {
    const auto end =
        std::find(data.begin(), data.begin() + std::min<size_t>(data.size(), 80), std::byte{0});
    const auto nameLength = static_cast<size_t>(end - data.begin());
    if (nameLength == 0 || nameLength > 79 || nameLength + 2 > data.size() ||
        data[nameLength + 1] != std::byte{0})
        return {};
    const std::span<const std::byte> stream = data.subspan(nameLength + 2);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::byte> profile;
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t done = profile.size();
        if (done >= MaxProfileBytes)
            break;
        profile.resize(std::min<size_t>(MaxProfileBytes, std::max<size_t>(done * 2, 4096)));
        z.next_out = reinterpret_cast<Bytef*>(profile.data() + done);
        z.avail_out = static_cast<uInt>(profile.size() - done);
        status = inflate(&z, Z_NO_FLUSH);
        profile.resize(profile.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return {};
    return profile;
}

} // namespace

TPngChunks ReadPngChunks(const TFileBytes& file, bool withProfile) {
    TPngChunks found;
    std::array<std::byte, 8> header;
    if (!file.Read(0, header) || std::memcmp(header.data(), Signature.data(), 8) != 0)
        return found;
    bool profileSeen = false, exifSeen = false;
    uint64_t at = 8;
    for (int chunk = 0; chunk < MaxChunks && file.Read(at, header); ++chunk) {
        const uint32_t length = Get32(header, true);
        const auto type = std::span<const std::byte>(header).subspan(4);
        if (length > 0x7FFFFFFFu || IsType(type, "IDAT") || IsType(type, "IEND"))
            break;
        // Only the first of each counts, as libpng takes it.
        if (IsType(type, "iCCP") && !profileSeen) {
            profileSeen = true;
            if (withProfile && length <= MaxCompressedProfile)
                found.profile = InflateProfile(ChunkData(file, at, length));
        } else if (IsType(type, "eXIf") && !exifSeen) {
            exifSeen = true;
            if (length <= MaxExifBytes)
                found.exif = ChunkData(file, at, length);
        }
        at += uint64_t{length} + 12;
    }
    return found;
}

namespace {

// The profile its file holds, where the loader left it out (Debian's FreeImage reads no
// iCCP chunk), as it stands: the decoder checks it afterwards.
void AttachProfile(FIBITMAP* image, const TFileBytes& file) {
    const FIICCPROFILE* held = image ? FreeImage_GetICCProfile(image) : nullptr;
    if (!held || held->size > 0)
        return;
    std::vector<std::byte> profile = ReadPngChunks(file, true).profile;
    if (!profile.empty())
        FreeImage_CreateICCProfile(image, profile.data(), static_cast<long>(profile.size()));
}

// From its eXIf chunk.
TOrientation Orientation(FIBITMAP*, const TFileBytes& file) {
    const uint16_t orientation = ExifOrientation(ReadPngChunks(file, false).exif);
    return {orientation, orientation};
}

// An animated PNG's frames, as its animation control counts them; a still PNG is one.
uint32_t CountFrames(const TFileBytes& file, uint32_t bound) {
    const std::unique_ptr<TAnimation> animation = OpenApng(file);
    return animation ? std::min(animation->FrameCount(), bound) : 1;
}

} // namespace

const TFormatHooks PngHooks{
    .maxPixelsPerByte = uint64_t{1} << 17,
    .countPages = CountFrames,
    .orientation = Orientation,
    .attachProfile = AttachProfile,
    .openAnimation = OpenApng,
};
