// Every process; trusts a record header once checked.
#include "Wire.h"

#include <cstring>
#include <type_traits>

namespace {

// Every byte of these is a field, so they can be copied to and from the wire as they are.
static_assert(std::has_unique_object_representations_v<TRecordHeader>);
static_assert(std::has_unique_object_representations_v<TLayout>);
static_assert(std::has_unique_object_representations_v<TImageFixed>);
static_assert(std::has_unique_object_representations_v<TTagFixed>);

} // namespace

TLayout LayoutOf(FIBITMAP* image) {
    return {static_cast<uint32_t>(FreeImage_GetImageType(image)),
            FreeImage_GetBPP(image),
            FreeImage_GetWidth(image),
            FreeImage_GetHeight(image),
            FreeImage_GetRedMask(image),
            FreeImage_GetGreenMask(image),
            FreeImage_GetBlueMask(image)};
}

std::optional<size_t> RecordSize(std::span<const std::byte> bytes) {
    TRecordHeader header;
    if (bytes.size() < sizeof header)
        return 0;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.magic != WireMagic || header.length > MaxRecordLength)
        return std::nullopt;
    return RecordHeaderSize + header.length;
}

TRecordKind RecordKindOf(std::span<const std::byte> record) {
    TRecordHeader header{};
    if (record.size() >= sizeof header)
        std::memcpy(&header, record.data(), sizeof header);
    return static_cast<TRecordKind>(header.kind);
}

std::vector<std::byte> MakeRecord(TRecordKind kind, std::span<const std::byte> payload) {
    const TRecordHeader header{WireMagic, static_cast<uint32_t>(kind), payload.size()};
    std::vector<std::byte> record(sizeof header + payload.size());
    std::memcpy(record.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(record.data() + sizeof header, payload.data(), payload.size());
    return record;
}

std::optional<std::span<const std::byte>> RecordPayload(std::span<const std::byte> record,
                                                        TRecordKind kind) {
    const std::optional<size_t> size = RecordSize(record);
    if (!size || *size != record.size() || *size < RecordHeaderSize || RecordKindOf(record) != kind)
        return std::nullopt;
    return record.subspan(RecordHeaderSize);
}
