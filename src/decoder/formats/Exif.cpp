// Decoder process; trusts none of the block's bytes.
#include "Exif.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t Upright = 1;
// The literal's own ending zero makes the array six bytes, so a comparison of 6 covers the marker
// and both zeros after it.
constexpr char ExifMarker[] = "Exif\0";

FITAG* FindTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key) {
    FITAG* tag = nullptr;
    return FreeImage_GetMetadata(model, image, key, &tag) ? tag : nullptr;
}

bool IsSingleShort(FITAG* tag) {
    // Callers read or write the value as one WORD, so type, count and length must all agree with
    // that first; a null tag gives false.
    return tag && FreeImage_GetTagType(tag) == FIDT_SHORT && FreeImage_GetTagCount(tag) == 1 &&
           FreeImage_GetTagLength(tag) == 2;
}

} // namespace

std::span<const std::byte> TiffOfExif(std::span<const std::byte> exif) {
    // The size is tested first, so that a shorter block is not compared past its end. The result
    // is a view into the caller's bytes, not a copy, which MarkUpright needs to work out its
    // offset.
    if (exif.size() >= 6 && std::memcmp(exif.data(), ExifMarker, 6) == 0)
        return exif.subspan(6);
    return exif;
}

uint16_t OrientationIn(const TTiffStructure& structure) {
    const std::optional<TTiffDirectory> first =
        structure.Directory(structure.First(), LeadingEntries);
    const TTiffEntry* entry = first ? first->Find(OrientationTag) : nullptr;
    const std::optional<uint16_t> value = entry ? structure.Short(*entry) : std::nullopt;
    // Values outside the range count as no orientation: 6 stays 6, while 9 gives 0.
    return value && *value >= 1 && *value <= 8 ? *value : 0;
}

uint16_t ExifOrientation(std::span<const std::byte> exif) {
    const std::optional<TTiffStructure> structure =
        TTiffStructure::Open(ReadFromMemory(TiffOfExif(exif)));
    return structure ? OrientationIn(*structure) : 0;
}

uint16_t ParsedOrientation(FIBITMAP* image) {
    FITAG* tag = FindTag(image, FIMD_EXIF_MAIN, "Orientation");
    if (!IsSingleShort(tag))
        return 0;
    const auto value = *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
    return value >= 1 && value <= 8 ? value : 0;
}

void MarkUpright(FIBITMAP* image) {
    if (FITAG* tag = FindTag(image, FIMD_EXIF_MAIN, "Orientation"); IsSingleShort(tag)) {
        WORD value = Upright;
        FreeImage_SetTagValue(tag, &value);
    }
    FITAG* raw = FindTag(image, FIMD_EXIF_RAW, "ExifRaw");
    if (!raw || !FreeImage_GetTagValue(raw))
        return;
    const auto* data = static_cast<const std::byte*>(FreeImage_GetTagValue(raw));
    // The edit is made in a copy, which is handed back to the tag at the end with its length
    // unchanged.
    std::vector<std::byte> block(data, data + FreeImage_GetTagLength(raw));
    const std::span<const std::byte> tiff = TiffOfExif(block);
    const std::optional<TTiffStructure> structure = TTiffStructure::Open(ReadFromMemory(tiff));
    const std::optional<TTiffDirectory> first =
        structure ? structure->Directory(structure->First(), LeadingEntries) : std::nullopt;
    const TTiffEntry* entry = first ? first->Find(OrientationTag) : nullptr;
    // Nothing is written unless the entry reads as a short, as two bytes are replaced at its
    // value.
    if (!entry || !structure->Short(*entry))
        return;
    // valueAt counts from the start of the TIFF structure, so the marker's length is added back
    // where there is one: 18 becomes 24 in the block.
    const size_t at = static_cast<size_t>(tiff.data() - block.data()) + entry->valueAt;
    // The number 1 in the structure's own byte order: 00 01 for big-endian, 01 00 for
    // little-endian.
    block[at] = structure->BigEndian() ? std::byte{0} : std::byte{Upright};
    block[at + 1] = structure->BigEndian() ? std::byte{Upright} : std::byte{0};
    FreeImage_SetTagValue(raw, block.data());
}
