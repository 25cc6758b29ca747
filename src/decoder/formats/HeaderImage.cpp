// Decoder process; what it is given is the program's own reading of a file.
#include "HeaderImage.h"

#include <FreeImage.h>

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr size_t FileHeaderBytes = 14;
constexpr size_t InfoHeaderBytes = 40;
constexpr size_t Greys = 256;

struct TMemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

void Put16(std::vector<BYTE>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<BYTE>(value);
    bytes[at + 1] = static_cast<BYTE>(value >> 8);
}

void Put32(std::vector<BYTE>& bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

} // namespace

// FreeImage.h has no call that makes an image without pixels; its BMP loader's header-only
// read of a bitmap header made here gives one, allocated as every loader's is.
TFreeImagePtr ImageWithoutPixels(uint32_t width, uint32_t height, unsigned bpp) {
    constexpr auto Most = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if ((bpp != 8 && bpp != 24 && bpp != 32) || width == 0 || height == 0 || width > Most ||
        height > Most)
        return nullptr;
    const size_t paletteBytes = bpp == 8 ? 4 * Greys : 0;
    std::vector<BYTE> bytes(FileHeaderBytes + InfoHeaderBytes + paletteBytes);
    const auto headers = static_cast<uint32_t>(bytes.size());
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, headers);
    Put32(bytes, 10, headers);
    Put32(bytes, 14, InfoHeaderBytes);
    Put32(bytes, 18, width);
    // Positive: rows bottom-up, as FreeImage keeps them.
    Put32(bytes, 22, height);
    Put16(bytes, 26, 1);
    Put16(bytes, 28, bpp);
    if (bpp == 8) {
        Put32(bytes, 46, Greys);
        for (size_t i = 0; i < Greys; ++i)
            for (size_t channel = 0; channel < 3; ++channel)
                bytes[FileHeaderBytes + InfoHeaderBytes + 4 * i + channel] = static_cast<BYTE>(i);
    }
    const std::unique_ptr<FIMEMORY, TMemoryCloser> memory(
        FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size())));
    if (!memory)
        return nullptr;
    return TFreeImagePtr(FreeImage_LoadFromMemory(FIF_BMP, memory.get(), FIF_LOAD_NOPIXELS));
}
