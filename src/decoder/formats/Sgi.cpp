// Decoder process: what is special about SGI files, and a reader of its own for those that
// FreeImage's loader refuses (it reads no 16-bit ones); trusts none of the file.
#include "HeaderOnly.h"
#include "Homes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

constexpr uint16_t Magic = 474;
constexpr uint64_t HeaderBytes = 512;
// The header's fields, up to the colour map's; the rest of it is padding.
constexpr size_t FieldBytes = 108;

struct TSgiLayout {
    bool rle = false;
    // Bytes a sample: 1 or 2.
    unsigned sampleBytes = 1;
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0;

    // Rows of one channel times channels: the planes' rows, each stored apart.
    uint64_t Rows() const { return uint64_t{height} * channels; }
};

// The header, where it describes an image this reader takes: grey, grey and alpha, RGB or
// RGBA, of 8 or 16 bits a sample, neither dithered nor a colour map.
std::optional<TSgiLayout> ReadLayout(const TFileBytes& file) {
    std::array<std::byte, FieldBytes> header;
    if (file.Size() < HeaderBytes || !file.Read(0, header))
        return std::nullopt;
    const std::span<const std::byte> at(header);
    const auto storage = static_cast<unsigned>(at[2]);
    const uint16_t dimension = Get16(at.subspan(4), true);
    TSgiLayout layout;
    layout.rle = storage == 1;
    layout.sampleBytes = static_cast<unsigned>(at[3]);
    layout.width = Get16(at.subspan(6), true);
    // One row, or one channel, where the dimension says so whatever the sizes say.
    layout.height = dimension == 1 ? 1 : Get16(at.subspan(8), true);
    layout.channels = dimension == 3 ? Get16(at.subspan(10), true) : 1;
    const uint32_t colourMap = Get32(at.subspan(104), true);
    if (Get16(at, true) != Magic || storage > 1 ||
        (layout.sampleBytes != 1 && layout.sampleBytes != 2) || dimension < 1 || dimension > 3 ||
        layout.width == 0 || layout.height == 0 || layout.channels == 0 || layout.channels > 4 ||
        colourMap != 0)
        return std::nullopt;
    return layout;
}

// Where a run-length coded file's rows lie, plane by plane, bottom row first.
struct TRowTable {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> lengths;
};

std::optional<TRowTable> ReadRowTable(const TFileBytes& file, const TSgiLayout& layout) {
    const uint64_t rows = layout.Rows();
    std::vector<std::byte> bytes(rows * 8);
    if (!file.Read(HeaderBytes, bytes))
        return std::nullopt;
    TRowTable table;
    table.starts.resize(rows);
    table.lengths.resize(rows);
    const std::span<const std::byte> all(bytes);
    for (uint64_t row = 0; row < rows; ++row) {
        table.starts[row] = Get32(all.subspan(row * 4), true);
        table.lengths[row] = Get32(all.subspan((rows + row) * 4), true);
        // Every row within the file.
        if (table.starts[row] >= file.Size() || table.lengths[row] == 0 ||
            table.lengths[row] > file.Size() - table.starts[row])
            return std::nullopt;
    }
    return table;
}

uint16_t SampleAt(std::span<const std::byte> bytes, size_t index, unsigned sampleBytes) {
    return sampleBytes == 2 ? Get16(bytes.subspan(index * 2), true)
                            : static_cast<uint16_t>(bytes[index]);
}

// Expands one row's runs into row, which they must fill exactly.
bool ExpandRuns(std::span<const std::byte> coded, unsigned sampleBytes, std::span<uint16_t> row) {
    const size_t units = coded.size() / sampleBytes;
    size_t at = 0;
    size_t filled = 0;
    while (filled < row.size()) {
        if (at >= units)
            return false;
        const uint16_t code = SampleAt(coded, at++, sampleBytes);
        const size_t count = code & 0x7F;
        // Runs that end before the row does, or that would run past it.
        if (count == 0 || count > row.size() - filled)
            return false;
        if (code & 0x80) {
            if (units - at < count)
                return false;
            for (size_t i = 0; i < count; ++i)
                row[filled + i] = SampleAt(coded, at + i, sampleBytes);
            at += count;
        } else {
            if (at >= units)
                return false;
            std::fill_n(row.begin() + static_cast<ptrdiff_t>(filled), count,
                        SampleAt(coded, at++, sampleBytes));
        }
        filled += count;
    }
    return true;
}

// The samples of one channel of each pixel an image of layout's type holds, and where the
// channel's sample goes in them: grey fills red, green and blue, as FreeImage's loader does
// with 8-bit files of grey and alpha.
struct TTargets {
    unsigned samplesPerPixel = 1;
    unsigned count = 1;
    std::array<unsigned, 3> at = {};
};

TTargets TargetsOf(const TSgiLayout& layout, unsigned channel) {
    // FreeImage's standard bitmaps keep the order of the machine's RGBQUAD; its 16-bit
    // images are red, green, blue, alpha.
    const bool bitmap = layout.sampleBytes == 1;
    const unsigned red = bitmap ? FI_RGBA_RED : 0, green = bitmap ? FI_RGBA_GREEN : 1,
                   blue = bitmap ? FI_RGBA_BLUE : 2, alpha = bitmap ? FI_RGBA_ALPHA : 3;
    switch (layout.channels) {
    case 1:
        return {1, 1, {0}};
    case 2:
        return channel == 0 ? TTargets{4, 3, {red, green, blue}} : TTargets{4, 1, {alpha}};
    default: {
        const unsigned order[] = {red, green, blue, alpha};
        return {layout.channels, 1, {order[channel]}};
    }
    }
}

// The image FreeImage would give were it to read the file: 16-bit grey as FIT_UINT16, RGB as
// FIT_RGB16, RGBA and grey with alpha as FIT_RGBA16; 8-bit ones as its loader gives them.
TFreeImagePtr Allocate(const TSgiLayout& layout, bool headerOnly) {
    const auto width = static_cast<int>(layout.width), height = static_cast<int>(layout.height);
    const BOOL header = headerOnly ? TRUE : FALSE;
    FREE_IMAGE_TYPE type = FIT_BITMAP;
    int bpp = layout.channels == 1 ? 8 : layout.channels == 3 ? 24 : 32;
    if (layout.sampleBytes == 2) {
        type = layout.channels == 1 ? FIT_UINT16 : layout.channels == 3 ? FIT_RGB16 : FIT_RGBA16;
        bpp *= 2;
    }
    const bool bitmap = type == FIT_BITMAP && bpp > 8;
    TFreeImagePtr image(
        FreeImage_AllocateHeaderT(header, type, width, height, bpp, bitmap ? FI_RGBA_RED_MASK : 0,
                                  bitmap ? FI_RGBA_GREEN_MASK : 0, bitmap ? FI_RGBA_BLUE_MASK : 0));
    if (image && type == FIT_BITMAP && bpp == 8) {
        RGBQUAD* palette = FreeImage_GetPalette(image.get());
        for (unsigned i = 0; i < 256; ++i)
            palette[i] =
                RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    return image;
}

template <typename T>
void Place(FIBITMAP* image, unsigned y, const TTargets& targets, std::span<const uint16_t> row) {
    T* pixel = reinterpret_cast<T*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
    for (const uint16_t sample : row) {
        for (unsigned i = 0; i < targets.count; ++i)
            pixel[targets.at[i]] = static_cast<T>(sample);
        pixel += targets.samplesPerPixel;
    }
}

TFreeImagePtr ReadSgi(const TFileBytes& file, bool headerOnly) {
    const std::optional<TSgiLayout> layout = ReadLayout(file);
    if (!layout)
        return nullptr;
    const uint64_t rowBytes = uint64_t{layout->width} * layout->sampleBytes;
    std::optional<TRowTable> table;
    if (layout->rle) {
        table = ReadRowTable(file, *layout);
        if (!table)
            return nullptr;
    } else if (file.Size() - HeaderBytes < layout->Rows() * rowBytes) {
        return nullptr;
    }
    TFreeImagePtr image = Allocate(*layout, headerOnly);
    if (!image || headerOnly)
        return image;

    // A row's runs take two units a pixel at worst, and its end one: what is read of a row
    // whatever its length says, so that rows sharing their bytes cost no more than the image.
    const uint64_t mostCoded = (2 * uint64_t{layout->width} + 1) * layout->sampleBytes;
    std::vector<std::byte> coded(layout->rle ? mostCoded : rowBytes);
    std::vector<uint16_t> row(layout->width);
    for (unsigned channel = 0; channel < layout->channels; ++channel) {
        const TTargets targets = TargetsOf(*layout, channel);
        // Bottom row first, as FreeImage's images keep them.
        for (unsigned y = 0; y < layout->height; ++y) {
            const uint64_t index = uint64_t{channel} * layout->height + y;
            if (layout->rle) {
                const std::span<std::byte> runs(
                    coded.data(), std::min<uint64_t>(table->lengths[index], mostCoded));
                if (!file.Read(table->starts[index], runs) ||
                    !ExpandRuns(runs, layout->sampleBytes, row))
                    return nullptr;
            } else {
                if (!file.Read(HeaderBytes + index * rowBytes, coded))
                    return nullptr;
                for (size_t x = 0; x < row.size(); ++x)
                    row[x] = SampleAt(coded, x, layout->sampleBytes);
            }
            if (layout->sampleBytes == 2)
                Place<WORD>(image.get(), y, targets, row);
            else
                Place<BYTE>(image.get(), y, targets, row);
        }
    }
    return image;
}

} // namespace

const TFormatHooks SgiHooks{
    // Verbatim files hold a byte a sample; a run-length coded one at least a table entry of
    // eight bytes for each of its rows, even were all rows to share one run of bytes: under
    // 65535 / 8 pixels a byte.
    .maxPixelsPerByte = uint64_t{1} << 14,
    .ownReader =
        {
            .name = "Pixmeld's SGI reader",
            .read =
                [](const TFileBytes& file, bool headerOnly) {
                    return TOwnRead{ReadSgi(file, headerOnly), {}};
                },
        },
};
