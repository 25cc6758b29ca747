// A DDS image of 2^24 one-pixel rows: tens of seconds of work for the decoder from a
// 48 MiB file, for tests that need a load still going when they act on it.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

inline bool WriteTallDds(const std::string& path) {
    constexpr uint32_t Height = 1u << 24;
    uint32_t header[32] = {};
    std::memcpy(header, "DDS ", 4);
    header[1] = 124;
    header[2] = 0x100F;
    header[3] = Height;
    header[4] = 1;
    header[5] = 3;
    header[19] = 32;
    header[20] = 0x40;
    header[22] = 24;
    header[23] = 0xFF0000;
    header[24] = 0xFF00;
    header[25] = 0xFF;
    header[27] = 0x1000;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<char> rows(size_t{Height} * 3, 'x');
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    return static_cast<bool>(out.flush());
}
