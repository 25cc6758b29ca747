// Decoder process: what is special about TIFF files; trusts none of the file.
#include "Homes.h"

#include "Exif.h"
#include "StraightAlpha.h"
#include "TiffReader.h"
#include "TiffStructure.h"

#include <unordered_set>

namespace {

constexpr uint16_t PhotometricTag = 0x0106;
constexpr uint16_t TileWidthTag = 322;
constexpr uint16_t TileLengthTag = 323;
constexpr uint16_t ExtraSamplesTag = 338;
constexpr uint16_t PhotometricRgb = 2;
constexpr uint64_t AssociatedAlpha = 1;
// libtiff reads no more entries than these.
constexpr size_t MostEntries = 65536;

std::optional<TTiffStructure> Structure(const TFileBytes& file) {
    return TTiffStructure::Open(
        [&file](uint64_t offset, std::span<std::byte> out) { return file.Read(offset, out); });
}

// The chain of image directories, up to one that lies outside the file or that came before:
// libtiff too stops at a chain that loops.
uint32_t CountPages(const TFileBytes& file, uint32_t bound) {
    const std::optional<TTiffStructure> structure = Structure(file);
    if (!structure)
        return 1;
    std::unordered_set<uint64_t> seen;
    uint32_t count = 0;
    for (uint64_t at = structure->First(); at != 0 && count < bound && seen.insert(at).second;
         ++count) {
        const std::optional<uint64_t> next = structure->Next(at);
        if (!next)
            break;
        at = *next;
    }
    return count;
}

// The header's offset of the first directory, made that of the page's: counted, the chain
// holds it without a loop before it.
std::optional<TOverlay> PageStart(const TFileBytes& file, uint32_t page) {
    const std::optional<TTiffStructure> structure = Structure(file);
    if (!structure)
        return std::nullopt;
    uint64_t at = structure->First();
    for (uint32_t i = 0; i < page && at != 0; ++i) {
        const std::optional<uint64_t> next = structure->Next(at);
        if (!next)
            return std::nullopt;
        at = *next;
    }
    if (at == 0)
        return std::nullopt;
    TOverlay overlay;
    overlay.at = structure->Big() ? 8 : 4;
    overlay.size = structure->Big() ? 8 : 4;
    for (uint8_t i = 0; i < overlay.size; ++i) {
        const unsigned shift = 8 * (structure->BigEndian() ? overlay.size - 1 - i : i);
        overlay.bytes[i] = static_cast<std::byte>(at >> shift);
    }
    return overlay;
}

// libtiff's RGBA reader, which FreeImage uses for YCbCr and CIE Lab images, applies the
// flips of the orientation itself, but not the turns by a quarter: what is left to do.
uint16_t AfterRgbaReader(uint16_t orientation) {
    switch (orientation) {
    case 5:
    case 7:
        return 5;
    case 6:
    case 8:
        return 7;
    default:
        return 1;
    }
}

TOrientation Orientation(FIBITMAP*, const TFileBytes& file) {
    const std::optional<TTiffStructure> structure = Structure(file);
    if (!structure)
        return {};
    const uint16_t orientation = OrientationIn(*structure);
    TOrientation result{orientation, orientation};
    const std::optional<TTiffDirectory> first =
        structure->Directory(structure->First(), LeadingEntries);
    const TTiffEntry* photometric = first ? first->Find(PhotometricTag) : nullptr;
    const std::optional<uint16_t> value =
        photometric ? structure->Short(*photometric) : std::nullopt;
    if (orientation == 0 || !value)
        return result;
    switch (*value) {
    case 6:  // YCbCr
    case 8:  // CIE L*a*b*
    case 9:  // ICC L*a*b*
    case 10: // ITU L*a*b*
        result.left = AfterRgbaReader(orientation);
        break;
    default:
        break;
    }
    return result;
}

// FreeImage's TIFF loader gives the cyan and yellow of 8-bit tiled CMYK images swapped.
bool IsTiled(const TFileBytes& file) {
    const std::optional<TTiffStructure> structure = Structure(file);
    const std::optional<TTiffDirectory> first =
        structure ? structure->Directory(structure->First(), MostEntries) : std::nullopt;
    return first && (first->Find(TileWidthTag) || first->Find(TileLengthTag));
}

// Whether the first image's colours are premultiplied by its alpha: an RGB image whose first
// extra sample is associated alpha.
bool HasAssociatedAlpha(const TFileBytes& file) {
    const std::optional<TTiffStructure> structure = Structure(file);
    const std::optional<TTiffDirectory> first =
        structure ? structure->Directory(structure->First(), LeadingEntries) : std::nullopt;
    const TTiffEntry* photometric = first ? first->Find(PhotometricTag) : nullptr;
    const TTiffEntry* extra = first ? first->Find(ExtraSamplesTag) : nullptr;
    if (!photometric || !extra || structure->Short(*photometric) != PhotometricRgb)
        return false;
    const std::optional<std::vector<uint64_t>> kinds = structure->Numbers(*extra, 1);
    return kinds && !kinds->empty() && kinds->front() == AssociatedAlpha;
}

// FreeImage's TIFF loader hands RGBA pixels on as stored, and those of associated alpha are
// premultiplied; FreeImage's images are of straight alpha, so their colours are divided back
// by it.
void UnpremultiplyAlpha(TFreeImagePtr& image, const TFileBytes& file) {
    if (FreeImage_HasPixels(image.get()) && HasAssociatedAlpha(file))
        DivideByAlpha(image.get());
}

} // namespace

const TFormatHooks TiffHooks{
    .cmykLoadFlag = TIFF_CMYK,
    .countPages = CountPages,
    .pageStart = PageStart,
    .orientation = Orientation,
    .cmykChannelsSwapped = IsTiled,
    .mendPixels = UnpremultiplyAlpha,
    .ownReader = {.name = "libtiff", .read = ReadWithLibtiff, .readsBetter = LibtiffReadsBetter},
};
