// Decoder process: what is special about XPM files; trusts none of the file.
#include "Homes.h"

#include "HeaderImage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// FreeImage's loader gives 8 bits a pixel and a palette up to this many colours, 24 bits
// beyond.
constexpr long MostPaletteColours = 256;
// Far more than the header and colour table of a palette image take, or the info string of
// any: a file that holds none within them is left to the load.
constexpr uint64_t MostHeaderBytes = uint64_t{1} << 20;
constexpr size_t MostInfoBytes = 256;
constexpr uint64_t Block = 512;

struct TMemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

// The file's bytes from its start, read a block at a time as they are wanted and kept.
class THeaderScan {
public:
    explicit THeaderScan(const TFileBytes& file) : FFile(file) {}

    std::optional<char> Next() {
        if (FAt == FBytes.size() && !More())
            return std::nullopt;
        return static_cast<char>(FBytes[FAt++]);
    }
    // Past the next c; false when the file, or the part of it a header may take, ends first.
    bool Skip(char c) {
        for (std::optional<char> next = Next(); next; next = Next())
            if (*next == c)
                return true;
        return false;
    }
    // All read up to here.
    std::vector<BYTE>& Read() {
        FBytes.resize(FAt);
        return FBytes;
    }

private:
    bool More() {
        const uint64_t end = std::min(FFile.Size(), MostHeaderBytes);
        if (FBytes.size() >= end)
            return false;
        const size_t had = FBytes.size();
        FBytes.resize(std::min<uint64_t>(end, had + Block));
        if (FFile.Read(had, std::as_writable_bytes(std::span(FBytes).subspan(had))))
            return true;
        FBytes.resize(had);
        return false;
    }

    const TFileBytes& FFile;
    std::vector<BYTE> FBytes;
    size_t FAt = 0;
};

// The numbers of the info string as the loader's sscanf("%d %d %d %d") takes them, each of
// them positive.
std::optional<std::array<long, 4>> InfoNumbers(const std::string& info) {
    std::array<long, 4> numbers{};
    const char* at = info.c_str();
    for (long& number : numbers) {
        char* end = nullptr;
        errno = 0;
        number = std::strtol(at, &end, 10);
        if (end == at || errno != 0 || number <= 0 || number > INT_MAX)
            return std::nullopt;
        at = end;
    }
    return numbers;
}

// FreeImage's loader finds the first '{', then reads quoted strings: the info string, "width
// height colours characters-a-pixel", then one a colour. Its header-only read takes the whole
// colour table, which a true-colour file holds a line a colour of, so that it costs most of
// the load. Of such a file the info string is enough; a palette image's short table is
// given to the loader's own header-only read, as it builds the palette.
TFreeImagePtr ReadHeader(const TFileBytes& file, int flags) {
    THeaderScan scan(file);
    if (!scan.Skip('{') || !scan.Skip('"'))
        return nullptr;
    std::string info;
    for (std::optional<char> next = scan.Next(); next != '"'; next = scan.Next()) {
        if (!next || info.size() == MostInfoBytes)
            return nullptr;
        info += *next;
    }
    const std::optional<std::array<long, 4>> numbers = InfoNumbers(info);
    if (!numbers)
        return nullptr;
    const long colours = (*numbers)[2];
    if (colours > MostPaletteColours)
        return ImageWithoutPixels(static_cast<uint32_t>((*numbers)[0]),
                                  static_cast<uint32_t>((*numbers)[1]), 24);
    for (long quote = 0; quote < 2 * colours; ++quote)
        if (!scan.Skip('"'))
            return nullptr;
    std::vector<BYTE>& head = scan.Read();
    const std::unique_ptr<FIMEMORY, TMemoryCloser> memory(
        FreeImage_OpenMemory(head.data(), static_cast<DWORD>(head.size())));
    if (!memory)
        return nullptr;
    return TFreeImagePtr(
        FreeImage_LoadFromMemory(FIF_XPM, memory.get(), flags | FIF_LOAD_NOPIXELS));
}

} // namespace

const TFormatHooks XpmHooks{
    // A character a pixel at least.
    .maxPixelsPerByte = uint64_t{1} << 17,
    .readHeader = ReadHeader,
};
