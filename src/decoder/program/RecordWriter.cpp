// Decoder process; says only what it knows, and trusts nothing it is told.
#include "RecordWriter.h"

// Builds records as byte vectors and sends nothing itself; callers pass the result to Send or, as
// SendImage does, join several into one message. Kinds that say all by arriving have an empty
// payload, and the others carry one fixed-size value or, for a warning, text.
std::vector<std::byte> EncodeReady() {
    return MakeRecord(TRecordKind::Ready, {});
}

// Cast to int32_t so the payload's width does not hang on the enum's.
std::vector<std::byte> EncodeDetected(FREE_IMAGE_FORMAT format) {
    return FixedRecord(TRecordKind::Detected, static_cast<int32_t>(format));
}

std::vector<std::byte> EncodeLayout(FIBITMAP* image) {
    return FixedRecord(TRecordKind::Layout, LayoutOf(image));
}

std::vector<std::byte> EncodeMemoryWanted() {
    return MakeRecord(TRecordKind::MemoryWanted, {});
}

std::vector<std::byte> EncodeOwnReader() {
    return MakeRecord(TRecordKind::OwnReader, {});
}

std::vector<std::byte> EncodeProgress(uint64_t written) {
    return FixedRecord(TRecordKind::Progress, written);
}

std::vector<std::byte> EncodeReading(uint64_t position) {
    return FixedRecord(TRecordKind::Reading, position);
}

std::vector<std::byte> EncodeFacts(const TDecodedFacts& facts) {
    return FixedRecord(TRecordKind::Facts, facts);
}

std::vector<std::byte> EncodeWarning(std::string_view text) {
    // Counts bytes, so a multi-byte character may be split at the cut.
    text = text.substr(0, MaxWarningLength);
    return MakeRecord(TRecordKind::Warning, std::as_bytes(std::span(text.data(), text.size())));
}
