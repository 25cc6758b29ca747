/*
 * Packs a record and its pixel bytes into one flat buffer and splits it again, so the corpus
 * writer, the fuzzer and the corpus test agree on one layout.
 */
#pragma once

// The input of the wire fuzzer and of its seed corpus: a record's length (4 bytes), the
// record, then the shared memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

struct TFuzzInput {
    std::span<const std::byte> record;
    std::span<const std::byte> pixels;
};

// The spans in the result point into data, which must outlive them.
inline std::optional<TFuzzInput> SplitFuzzInput(std::span<const std::byte> data) {
    uint32_t length = 0;
    if (data.size() < sizeof length)
        return std::nullopt;
    std::memcpy(&length, data.data(), sizeof length);
    data = data.subspan(sizeof length);
    // Compared after the prefix is cut off: with 10 bytes left, a length of 11 is refused and 10
    // leaves pixels empty.
    if (length > data.size())
        return std::nullopt;
    return TFuzzInput{data.first(length), data.subspan(length)};
}

inline std::vector<std::byte> JoinFuzzInput(std::span<const std::byte> record,
                                            std::span<const std::byte> pixels) {
    const auto length = static_cast<uint32_t>(record.size());
    std::vector<std::byte> data(sizeof length);
    std::memcpy(data.data(), &length, sizeof length);
    data.insert(data.end(), record.begin(), record.end());
    data.insert(data.end(), pixels.begin(), pixels.end());
    return data;
}
