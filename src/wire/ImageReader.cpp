// The program and the saver; trusts nothing it reads.
#include "ImageReader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t NoDescription = TTagFixed::NoDescription;

struct TTagDeleter {
    void operator()(FITAG* tag) const { FreeImage_DeleteTag(tag); }
};
using TFreeTagPtr = std::unique_ptr<FITAG, TTagDeleter>;

class TReader {
public:
    explicit TReader(std::span<const std::byte> bytes) : FRest(bytes) {}

    template <typename T> bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (FRest.size() < sizeof value)
            return false;
        std::memcpy(&value, FRest.data(), sizeof value);
        FRest = FRest.subspan(sizeof value);
        return true;
    }
    bool Take(uint64_t size, std::span<const std::byte>& part) {
        if (size > FRest.size())
            return false;
        part = FRest.first(size);
        FRest = FRest.subspan(size);
        return true;
    }
    bool AtEnd() const { return FRest.empty(); }

private:
    std::span<const std::byte> FRest;
};

// Bits a pixel of each image type takes; 0 for a combination FreeImage does not make.
uint32_t ExpectedBpp(uint32_t type, uint32_t bpp) {
    switch (type) {
    case FIT_BITMAP:
        return (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ? bpp : 0;
    case FIT_UINT16:
    case FIT_INT16:
        return 16;
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
        return 32;
    case FIT_DOUBLE:
    case FIT_RGBA16:
        return 64;
    case FIT_RGB16:
        return 48;
    case FIT_RGBF:
        return 96;
    case FIT_COMPLEX:
    case FIT_RGBAF:
        return 128;
    default:
        return 0;
    }
}

// Bytes a row takes in a FreeImage image of this layout, or nothing when FreeImage would
// not allocate the layout as given or the caps refuse it.
std::optional<uint64_t> CheckedPitch(const TLayout& layout, const TWireCaps& caps) {
    if (layout.bpp == 0 || ExpectedBpp(layout.type, layout.bpp) != layout.bpp)
        return std::nullopt;
    if (layout.width == 0 || layout.height == 0 || layout.width > INT_MAX ||
        layout.height > INT_MAX || uint64_t{layout.width} * layout.height > caps.maxPixels)
        return std::nullopt;
    // FreeImage works out row lengths in 32 bits.
    const uint64_t line = (uint64_t{layout.width} * layout.bpp + 7) / 8;
    if (line > INT_MAX)
        return std::nullopt;
    return (line + 3) & ~uint64_t{3};
}

bool HasLayout(FIBITMAP* image, const TLayout& layout, uint64_t pitch) {
    return FreeImage_GetImageType(image) == layout.type && FreeImage_GetBPP(image) == layout.bpp &&
           FreeImage_GetWidth(image) == layout.width &&
           FreeImage_GetHeight(image) == layout.height && FreeImage_GetPitch(image) == pitch &&
           FreeImage_GetRedMask(image) == layout.redMask &&
           FreeImage_GetGreenMask(image) == layout.greenMask &&
           FreeImage_GetBlueMask(image) == layout.blueMask;
}

// Bytes one element of a tag's value takes, by tag type; 0 for types FreeImage lacks.
uint64_t TagElementSize(uint16_t type) {
    switch (type) {
    case FIDT_BYTE:
    case FIDT_ASCII:
    case FIDT_SBYTE:
    case FIDT_UNDEFINED:
        return 1;
    case FIDT_SHORT:
    case FIDT_SSHORT:
        return 2;
    case FIDT_LONG:
    case FIDT_SLONG:
    case FIDT_FLOAT:
    case FIDT_IFD:
    case FIDT_PALETTE:
        return 4;
    case FIDT_RATIONAL:
    case FIDT_SRATIONAL:
    case FIDT_DOUBLE:
    case FIDT_LONG8:
    case FIDT_SLONG8:
    case FIDT_IFD8:
        return 8;
    default:
        return 0;
    }
}

bool HasNoNul(std::span<const std::byte> text) {
    return std::find(text.begin(), text.end(), std::byte{0}) == text.end();
}

std::string ToString(std::span<const std::byte> text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// What a tag's key is in a log: printable ASCII, at most 64 characters.
std::string LoggedKey(std::span<const std::byte> key) {
    std::string text;
    for (const std::byte b : key.first(std::min<size_t>(key.size(), 64))) {
        const auto c = static_cast<unsigned char>(b);
        text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return text;
}

// Why FreeImage's writers, which trust a tag, could read past its value; nothing when it
// holds. They take a tag's count for its size, and a text's end for a NUL.
const char* WhyNotKept(const TTagFixed& fixed, std::span<const std::byte> value) {
    // FreeImage checks count against length in 32 bits; whoever reads the tag trusts count.
    const uint64_t elementSize = TagElementSize(fixed.type);
    if (elementSize == 0 && fixed.type != FIDT_NOTYPE)
        return "of a type FreeImage has no name for";
    if (fixed.type == FIDT_NOTYPE && (fixed.count != 0 || fixed.length != 0))
        return "of no type, yet with values";
    if (uint64_t{fixed.count} * elementSize != fixed.length)
        return "whose count and length disagree";
    // FreeImage ends an ASCII value with a NUL of its own; a text of another type in a model
    // whose values its writers take for texts must carry its own.
    const bool text = fixed.model == FIMD_COMMENTS || fixed.model == FIMD_XMP;
    if (text && fixed.type != FIDT_ASCII &&
        std::find(value.begin(), value.end(), std::byte{0}) == value.end())
        return "a text without its end";
    return nullptr;
}

enum class TTagRead { Taken, Dropped, Broken };

// Reads a tag onto image; one that would not hold is left out, with why in dropped.
TTagRead ReadTag(TReader& in, FIBITMAP* image, std::vector<std::string>& dropped) {
    TTagFixed fixed;
    std::span<const std::byte> key, description, value;
    if (!in.Get(fixed) || !in.Take(fixed.keySize, key) || !HasNoNul(key))
        return TTagRead::Broken;
    const bool hasDescription = fixed.descriptionSize != NoDescription;
    if (hasDescription && (!in.Take(fixed.descriptionSize, description) || !HasNoNul(description)))
        return TTagRead::Broken;
    if (!in.Take(fixed.length, value))
        return TTagRead::Broken;
    if (fixed.model < FIMD_COMMENTS || fixed.model > FIMD_EXIF_RAW)
        return TTagRead::Broken;
    if (const char* why = WhyNotKept(fixed, value)) {
        dropped.push_back("tag " + LoggedKey(key) + " of model " + std::to_string(fixed.model) +
                          ", " + why);
        return TTagRead::Dropped;
    }

    TFreeTagPtr tag(FreeImage_CreateTag());
    if (!tag)
        return TTagRead::Broken;
    const std::string keyText = ToString(key);
    static const std::byte empty{};
    if (!FreeImage_SetTagKey(tag.get(), keyText.c_str()) ||
        (hasDescription &&
         !FreeImage_SetTagDescription(tag.get(), ToString(description).c_str())) ||
        !FreeImage_SetTagID(tag.get(), fixed.id) ||
        !FreeImage_SetTagType(tag.get(), static_cast<FREE_IMAGE_MDTYPE>(fixed.type)) ||
        !FreeImage_SetTagCount(tag.get(), fixed.count) ||
        !FreeImage_SetTagLength(tag.get(), fixed.length) ||
        !FreeImage_SetTagValue(tag.get(), value.empty() ? &empty : value.data()))
        return TTagRead::Broken;
    return FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(fixed.model), image,
                                 keyText.c_str(), tag.get())
               ? TTagRead::Taken
               : TTagRead::Broken;
}

struct TReadContext {
    const TWireCaps& caps;
    uint64_t pixelsAvailable;
    uint64_t tagsRead = 0;
    std::vector<TPendingImage::TTarget> targets;
    std::vector<std::string> dropped;
};

TFreeImagePtr ReadImage(TReader& in, TReadContext& context, bool isThumbnail,
                        TFreeImagePtr preallocated) {
    TImageFixed fixed;
    std::span<const std::byte> palette, table, icc;
    if (!in.Get(fixed) || !in.Take(uint64_t{fixed.colorsUsed} * sizeof(RGBQUAD), palette) ||
        !in.Take(fixed.transparencyCount, table) || !in.Take(fixed.iccSize, icc))
        return nullptr;

    const TLayout& layout = fixed.layout;
    const std::optional<uint64_t> pitch = CheckedPitch(layout, context.caps);
    if (!pitch || fixed.pixelSize != *pitch * layout.height ||
        fixed.pixelOffset > context.pixelsAvailable ||
        fixed.pixelSize > context.pixelsAvailable - fixed.pixelOffset)
        return nullptr;
    const bool palettised = layout.type == FIT_BITMAP && layout.bpp <= 8;
    if (fixed.transparent > 1 || fixed.hasBackground > 1 || fixed.hasThumbnail > 1 ||
        fixed.iccFlags > 0xFFFF || fixed.iccSize > MaxProfileBytes ||
        fixed.transparencyCount > 256 ||
        (!palettised && (fixed.transparent != 0 || fixed.transparencyCount != 0)) ||
        (isThumbnail && fixed.hasThumbnail != 0) || fixed.reserved[0] != 0 ||
        fixed.reserved[1] != 0)
        return nullptr;
    context.tagsRead += fixed.tagCount;
    if (context.tagsRead > context.caps.maxTags)
        return nullptr;

    TFreeImagePtr image;
    if (preallocated && HasLayout(preallocated.get(), layout, *pitch))
        image = std::move(preallocated);
    else
        image = AllocateLayout(layout, context.caps, fixed.pixelSize);
    FIBITMAP* dib = image.get();
    if (!dib || !HasLayout(dib, layout, *pitch) ||
        FreeImage_GetColorsUsed(dib) != fixed.colorsUsed ||
        (fixed.colorsUsed > 0 && !FreeImage_GetPalette(dib)))
        return nullptr;
    context.targets.push_back({dib, fixed.pixelOffset, fixed.pixelSize});

    if (!palette.empty())
        std::memcpy(FreeImage_GetPalette(dib), palette.data(), palette.size());
    if (palettised) {
        std::array<BYTE, 256> transparency{};
        if (!table.empty())
            std::memcpy(transparency.data(), table.data(), table.size());
        FreeImage_SetTransparencyTable(dib, transparency.data(), static_cast<int>(table.size()));
        FreeImage_SetTransparent(dib, fixed.transparent != 0);
    }
    if (fixed.hasBackground)
        FreeImage_SetBackgroundColor(dib, &fixed.background);
    FreeImage_SetDotsPerMeterX(dib, fixed.dotsPerMeterX);
    FreeImage_SetDotsPerMeterY(dib, fixed.dotsPerMeterY);
    if (!icc.empty()) {
        std::vector<std::byte> profile(icc.begin(), icc.end());
        FreeImage_CreateICCProfile(dib, profile.data(), static_cast<long>(profile.size()));
    }
    FIICCPROFILE* profile = FreeImage_GetICCProfile(dib);
    if (!profile || profile->size != icc.size())
        return nullptr;
    profile->flags = static_cast<WORD>(fixed.iccFlags);

    for (uint32_t i = 0; i < fixed.tagCount; ++i)
        if (ReadTag(in, dib, context.dropped) == TTagRead::Broken)
            return nullptr;

    if (fixed.hasThumbnail) {
        // Its pixels go to the copy FreeImage_SetThumbnail makes, whose target is the last.
        TFreeImagePtr thumbnail = ReadImage(in, context, true, nullptr);
        if (!thumbnail || !FreeImage_SetThumbnail(dib, thumbnail.get()))
            return nullptr;
        FIBITMAP* attached = FreeImage_GetThumbnail(dib);
        if (!attached ||
            !HasLayout(attached, LayoutOf(thumbnail.get()), FreeImage_GetPitch(thumbnail.get())))
            return nullptr;
        context.targets.back().image = attached;
    }
    return image;
}

} // namespace

std::optional<uint64_t> LayoutBytes(const TLayout& layout, const TWireCaps& caps) {
    const std::optional<uint64_t> pitch = CheckedPitch(layout, caps);
    if (!pitch)
        return std::nullopt;
    return *pitch * layout.height;
}

TFreeImagePtr AllocateLayout(const TLayout& layout, const TWireCaps& caps, uint64_t maxBytes) {
    const std::optional<uint64_t> pitch = CheckedPitch(layout, caps);
    if (!pitch || *pitch * layout.height > maxBytes)
        return nullptr;
    TFreeImagePtr image(FreeImage_AllocateT(
        static_cast<FREE_IMAGE_TYPE>(layout.type), static_cast<int>(layout.width),
        static_cast<int>(layout.height), static_cast<int>(layout.bpp), layout.redMask,
        layout.greenMask, layout.blueMask));
    if (!image || !HasLayout(image.get(), layout, *pitch))
        return nullptr;
    return image;
}

bool TPendingImage::CopyPixels(std::span<const std::byte> pixels, uint64_t upTo) {
    if (!FImage || upTo < FCopied || upTo > pixels.size())
        return false;
    for (const TTarget& target : FTargets) {
        const uint64_t begin = std::max(FCopied, target.offset);
        const uint64_t end = std::min(upTo, target.offset + target.size);
        if (begin >= end)
            continue;
        for (const auto& [from, to] : NotInPlace(begin, end))
            std::memcpy(FreeImage_GetBits(target.image) + (from - target.offset),
                        pixels.data() + from, to - from);
    }
    FCopied = upTo;
    return true;
}

void TPendingImage::MarkInPlace(uint64_t begin, uint64_t end) {
    if (begin >= end)
        return;
    FInPlace.emplace_back(begin, end);
    std::sort(FInPlace.begin(), FInPlace.end());
}

std::vector<std::pair<uint64_t, uint64_t>> TPendingImage::NotInPlace(uint64_t begin,
                                                                     uint64_t end) const {
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (const auto& [from, to] : FInPlace) {
        if (to <= begin)
            continue;
        if (from >= end)
            break;
        if (from > begin)
            parts.emplace_back(begin, from);
        begin = std::max(begin, to);
    }
    if (begin < end)
        parts.emplace_back(begin, end);
    return parts;
}

TFreeImagePtr TPendingImage::Take() {
    if (FCopied < FPixelBytes)
        return nullptr;
    return std::move(FImage);
}

std::optional<TPendingImage> PrepareImage(std::span<const std::byte> record, const TWireCaps& caps,
                                          uint64_t pixelsAvailable, TFreeImagePtr preallocated) {
    const auto payload = RecordPayload(record, TRecordKind::Image);
    if (!payload)
        return std::nullopt;
    TReader in(*payload);
    TReadContext context{caps, pixelsAvailable, 0, {}, {}};
    TFreeImagePtr image = ReadImage(in, context, false, std::move(preallocated));
    // Trailing bytes mean the two sides disagree on the layout.
    if (!image || !in.AtEnd())
        return std::nullopt;

    TPendingImage pending;
    pending.FImage = std::move(image);
    pending.FTargets = std::move(context.targets);
    pending.FDroppedTags = std::move(context.dropped);
    for (const TPendingImage::TTarget& target : pending.FTargets)
        pending.FPixelBytes = std::max(pending.FPixelBytes, target.offset + target.size);
    return pending;
}

TFreeImagePtr DecodeImage(std::span<const std::byte> record, std::span<const std::byte> pixels,
                          const TWireCaps& caps) {
    std::optional<TPendingImage> pending = PrepareImage(record, caps, pixels.size());
    if (!pending || !pending->CopyPixels(pixels, pixels.size()))
        return nullptr;
    return pending->Take();
}
