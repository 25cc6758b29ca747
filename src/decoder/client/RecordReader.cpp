// In the program; trusts nothing it reads.
#include "RecordReader.h"

// Turns one record's bytes into the value of its kind, or into nothing. Kinds of fixed size go
// through FixedPayload; the others take RecordPayload's bytes and judge the length themselves. No
// state is kept between calls, so the order and number of records are for the caller to check.
std::optional<FREE_IMAGE_FORMAT> DecodeDetected(std::span<const std::byte> record) {
    const auto format = FixedPayload<int32_t>(record, TRecordKind::Detected);
    if (!format)
        return std::nullopt;
    // Any 32-bit number passes here, so the result need not be a format FreeImage knows.
    return static_cast<FREE_IMAGE_FORMAT>(*format);
}

std::optional<TLayout> DecodeLayout(std::span<const std::byte> record) {
    return FixedPayload<TLayout>(record, TRecordKind::Layout);
}

bool IsMemoryWanted(std::span<const std::byte> record) {
    const auto payload = RecordPayload(record, TRecordKind::MemoryWanted);
    // The record's kind is its whole message: even one byte of payload makes it invalid.
    return payload && payload->empty();
}

bool IsOwnReader(std::span<const std::byte> record) {
    const auto payload = RecordPayload(record, TRecordKind::OwnReader);
    return payload && payload->empty();
}

std::optional<uint64_t> DecodeProgress(std::span<const std::byte> record) {
    return FixedPayload<uint64_t>(record, TRecordKind::Progress);
}

std::optional<uint64_t> DecodeReading(std::span<const std::byte> record) {
    return FixedPayload<uint64_t>(record, TRecordKind::Reading);
}

std::optional<TDecodedFacts> DecodeFacts(std::span<const std::byte> record) {
    const std::optional<TDecodedFacts> facts =
        FixedPayload<TDecodedFacts>(record, TRecordKind::Facts);
    // Refuses, for example, page 3 of 3 pages, as pages count from 0.
    if (!facts || !IsValid(*facts))
        return std::nullopt;
    return facts;
}

std::optional<std::string> DecodeWarning(std::span<const std::byte> record) {
    const auto payload = RecordPayload(record, TRecordKind::Warning);
    // A text that is too long is refused, not cut, and before any memory is reserved for it.
    if (!payload || payload->empty() || payload->size() > MaxWarningLength)
        return std::nullopt;
    std::string text;
    text.reserve(payload->size());
    for (const std::byte b : *payload) {
        // Works byte by byte, so a UTF-8 letter of two bytes becomes two '?'.
        const auto c = static_cast<unsigned char>(b);
        // Line ends and tabs become spaces; whatever else could steer a terminal, '?'.
        text.push_back(c >= 0x20 && c < 0x7F                 ? static_cast<char>(c)
                       : c == '\n' || c == '\r' || c == '\t' ? ' '
                                                             : '?');
    }
    // A text of nothing but spaces and line ends gives an empty string, unlike the nullopt of a
    // refused record.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    // For "  ab " first is 2 and the last is 3, so 3 - 2 + 1 = 2 characters are kept.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
