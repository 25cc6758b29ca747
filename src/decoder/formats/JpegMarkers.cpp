// Decoder process; trusts none of the file's bytes.
#include "JpegMarkers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint8_t MarkerByte = 0xFF;
constexpr uint8_t Soi = 0xD8;
constexpr uint8_t Sos = 0xDA;
constexpr uint8_t App1 = 0xE1;
constexpr char ExifMarker[] = "Exif\0";
constexpr size_t ExifMarkerLength = 5;

// libjpeg's bounds (JPEG_MAX_DIMENSION, MAX_COMPONENTS, MAX_SAMP_FACTOR) and its samples.
constexpr uint16_t MaxDimension = 65500;
constexpr uint8_t MaxComponents = 10;
constexpr uint8_t MaxSampling = 4;
constexpr uint8_t Precision = 8;

// Far more segments than any writer puts before the image; a file with more is not read on.
constexpr int MostSegments = 4096;

uint8_t Byte(std::byte value) {
    return static_cast<uint8_t>(value);
}

// Markers that stand alone, with no length after them: TEM, RSTn, SOI and EOI, and those
// kept for extensions, which libjpeg does not know.
bool StandsAlone(uint8_t code) {
    return code < 0xC0 || (code >= 0xD0 && code <= 0xD9);
}

// The frames libjpeg decodes: baseline, extended and progressive, Huffman or arithmetic.
bool IsDecodedFrame(uint8_t code) {
    return code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC9 || code == 0xCA;
}

// Any SOFn: C0 to CF but DHT, JPG and DAC.
bool IsFrame(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The segments libjpeg reads or passes over before the first scan: DHT, DAC, DQT, DNL,
// DRI, APPn and COM.
bool IsPassedOver(uint8_t code) {
    return code == 0xC4 || code == 0xCC || (code >= 0xDB && code <= 0xDD) ||
           (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}

// The frame header whose segment, length included, is length bytes at at.
std::optional<TJpegFrame> ReadFrame(const TFileBytes& file, uint64_t at, uint16_t length,
                                    uint8_t code) {
    std::array<std::byte, 8> head;
    if (!file.Read(at, head))
        return std::nullopt;
    const std::span<const std::byte> bytes(head);
    TJpegFrame frame;
    frame.marker = code;
    frame.precision = Byte(head[2]);
    frame.height = Get16(bytes.subspan(3), true);
    frame.width = Get16(bytes.subspan(5), true);
    frame.components = Byte(head[7]);
    if (frame.precision != Precision || frame.width == 0 || frame.height == 0 ||
        frame.width > MaxDimension || frame.height > MaxDimension || frame.components == 0 ||
        frame.components > MaxComponents || length != 8 + 3 * frame.components)
        return std::nullopt;
    std::array<std::byte, 3 * MaxComponents> components;
    const std::span<std::byte> each = std::span(components).first(3 * frame.components);
    if (!file.Read(at + 8, each))
        return std::nullopt;
    for (uint8_t i = 0; i < frame.components; ++i) {
        const uint8_t sampling = Byte(each[3 * i + 1]);
        const uint8_t across = sampling >> 4, down = sampling & 0x0F;
        if (across == 0 || across > MaxSampling || down == 0 || down > MaxSampling)
            return std::nullopt;
    }
    return frame;
}

} // namespace

std::optional<TJpegFrame> ReadJpegFrame(const TFileBytes& file) {
    std::array<std::byte, 2> marker;
    if (!file.Read(0, marker) || Byte(marker[0]) != MarkerByte || Byte(marker[1]) != Soi)
        return std::nullopt;
    std::optional<TJpegFrame> frame;
    uint64_t at = 2;
    for (int segment = 0; segment < MostSegments; ++segment) {
        if (!file.Read(at, marker) || Byte(marker[0]) != MarkerByte)
            return std::nullopt;
        const uint8_t code = Byte(marker[1]);
        // A fill byte before the marker.
        if (code == MarkerByte) {
            ++at;
            continue;
        }
        at += 2;
        if (StandsAlone(code)) {
            // libjpeg passes over RSTn and TEM here; a second SOI, an EOI, or a marker it
            // does not know ends its header read.
            if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
                continue;
            return std::nullopt;
        }
        std::array<std::byte, 2> length;
        if (!file.Read(at, length))
            return std::nullopt;
        const uint16_t bytes = Get16(length, true);
        if (bytes < 2)
            return std::nullopt;
        if (code == Sos)
            return frame;
        if (IsFrame(code)) {
            if (frame || !IsDecodedFrame(code))
                return std::nullopt;
            frame = ReadFrame(file, at, bytes, code);
            if (!frame)
                return std::nullopt;
        } else if (!IsPassedOver(code)) {
            return std::nullopt;
        }
        at += bytes;
    }
    return std::nullopt;
}

bool LeaveOutExif(std::vector<std::byte>& bytes) {
    const size_t size = bytes.size();
    if (size < 2 || Byte(bytes[0]) != MarkerByte || Byte(bytes[1]) != Soi)
        return false;
    size_t in = 2, out = 2;
    bool leftOut = false;
    // Keeps what lies from in up to end.
    const auto keep = [&](size_t end) {
        if (out != in)
            std::memmove(bytes.data() + out, bytes.data() + in, end - in);
        out += end - in;
        in = end;
    };
    while (in < size) {
        if (Byte(bytes[in]) != MarkerByte) {
            // Coded data, where a marker byte is always followed by a stuffed 0 or a marker.
            const auto next = std::find(bytes.begin() + static_cast<ptrdiff_t>(in), bytes.end(),
                                        std::byte{MarkerByte});
            keep(static_cast<size_t>(next - bytes.begin()));
            continue;
        }
        size_t at = in + 1;
        while (at < size && Byte(bytes[at]) == MarkerByte)
            ++at;
        if (at >= size)
            break;
        const uint8_t code = Byte(bytes[at]);
        if (StandsAlone(code)) {
            keep(at + 1);
            continue;
        }
        if (size - at < 3)
            break;
        const size_t length = Get16(std::span(bytes).subspan(at + 1), true);
        if (length < 2 || length > size - at - 1)
            break;
        const size_t end = at + 1 + length;
        if (code == App1 && length >= 2 + ExifMarkerLength &&
            std::memcmp(bytes.data() + at + 3, ExifMarker, ExifMarkerLength) == 0) {
            in = end;
            leftOut = true;
            continue;
        }
        keep(end);
    }
    keep(size);
    bytes.resize(out);
    return leftOut;
}
