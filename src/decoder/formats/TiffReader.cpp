#include "TiffReader.h"

#include "HeaderOnly.h"
#include "StraightAlpha.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

// What libtiff may allocate at once beyond the file's size: the tags and compressed strips
// it holds lie in the file, and its codecs' working buffers are smaller than this.
constexpr uint64_t LibtiffWorkingBytes = uint64_t{256} << 20;
// A strip or tile is decoded whole before its samples are taken: one may hold this much, or
// twice the image it makes, as a strip of many samples may hold more than the image.
constexpr uint64_t SmallestBlockAllowance = uint64_t{16} << 20;

// libtiff's reads of the decoder's open file: positioned reads at a place of its own, which
// the lock-down allows; no mapping, which it has no room for.
struct TSource {
    const TFileBytes& file;
    uint64_t position = 0;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto& source = *static_cast<TSource*>(handle);
    const uint64_t total = source.file.Size();
    if (size <= 0 || source.position >= total)
        return 0;
    const uint64_t count = std::min(static_cast<uint64_t>(size), total - source.position);
    if (!source.file.Read(source.position, {static_cast<std::byte*>(buffer), count}))
        return -1;
    source.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto& source = *static_cast<TSource*>(handle);
    switch (whence) {
    case SEEK_SET:
        source.position = offset;
        break;
    case SEEK_CUR:
        source.position += offset;
        break;
    case SEEK_END:
        source.position = source.file.Size() + offset;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return source.position;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return static_cast<TSource*>(handle)->file.Size();
}

int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// What libtiff says of the file goes where FreeImage's messages go (FreeImage_SetOutputMessage),
// a line each. Both handlers answer that they have handled it, so that the words reach no
// global handler: not stderr, nor those FreeImage may set for its own use of libtiff.
int Tell(TIFF*, void*, const char* module, const char* format, va_list args) {
    char text[200];
    if (std::vsnprintf(text, sizeof text, format, args) <= 0)
        return 1;
    char line[256];
    std::snprintf(line, sizeof line, "%s%s%s", module ? module : "", module ? ": " : "", text);
    FreeImage_OutputMessageProc(FIF_TIFF, "%s", line);
    return 1;
}

int Hush(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TTiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TTiff = std::unique_ptr<TIFF, TTiffCloser>;

struct TOptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The file, its first directory read; what libtiff says of it told when tell.
TTiff Open(TSource& source, bool tell) {
    const std::unique_ptr<TIFFOpenOptions, TOptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    // Handlers of this open alone.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tell ? Tell : Hush, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tell ? Tell : Hush, nullptr);
    const uint64_t most = std::min<uint64_t>(source.file.Size(), INT64_MAX - LibtiffWorkingBytes) +
                          LibtiffWorkingBytes;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(most));
    // "m": never mapped.
    return TTiff(TIFFClientOpenExt("TIFF", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options.get()));
}

enum class TColours { Grey, Palette, Rgb, Cmyk };

// How the first image is stored, and what it is made into.
struct TPlan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    // A pixel's, in the file.
    uint16_t samples = 0;
    uint16_t compression = COMPRESSION_NONE;
    TColours colours = TColours::Grey;
    bool minIsWhite = false;
    // The sample that is alpha; none when negative. A CMYK image's goes to an image of its
    // own, as FreeImage's CMYK images have no room for it.
    int alpha = -1;
    bool associated = false;
    // A plane a sample.
    bool separate = false;
    bool tiled = false;
    // A strip's or tile's rows and columns; its rows decoded, each of rowBytes.
    uint32_t blockRows = 0;
    uint32_t blockColumns = 0;
    uint64_t rowBytes = 0;
    // The image made.
    FREE_IMAGE_TYPE type = FIT_BITMAP;
    unsigned bpp = 0;
    // Channels a pixel of it, each of 8 or 16 bits.
    unsigned channels = 0;

    bool Wide() const { return bits > 8; }
    // Its pitch times its height, as FreeImage allocates it; UINT64_MAX when more.
    uint64_t ImageBytes() const {
        uint64_t bytes = 0;
        const uint64_t pitch = (uint64_t{width} * bpp + 31) / 32 * 4;
        return __builtin_mul_overflow(pitch, uint64_t{height}, &bytes) ? UINT64_MAX : bytes;
    }
    // The rows of the strip or tile that starts at row y.
    uint32_t RowsFrom(uint32_t y) const { return std::min(blockRows, height - y); }
};

// Sets type, bpp and channels of the image plan makes.
void ChooseImage(TPlan& plan) {
    const bool wide = plan.Wide();
    const bool alpha = plan.alpha >= 0;
    switch (plan.colours) {
    case TColours::Grey:
        plan.type = wide ? (alpha ? FIT_RGBA16 : FIT_UINT16) : FIT_BITMAP;
        plan.channels = alpha ? 4 : 1;
        break;
    case TColours::Palette:
        plan.type = FIT_BITMAP;
        plan.channels = 1;
        break;
    case TColours::Rgb:
        plan.type = wide ? (alpha ? FIT_RGBA16 : FIT_RGB16) : FIT_BITMAP;
        plan.channels = alpha ? 4 : 3;
        break;
    case TColours::Cmyk:
        plan.type = wide ? FIT_RGBA16 : FIT_BITMAP;
        plan.channels = 4;
        break;
    }
    plan.bpp = plan.channels * (wide ? 16 : 8);
}

// The plan of the first image; none for an image this reader does not read, or one whose
// tags contradict each other.
std::optional<TPlan> PlanOf(TIFF* tiff) {
    TPlan plan;
    uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &plan.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &plan.height) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &plan.bits) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &plan.samples) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &plan.compression))
        return std::nullopt;
    // FreeImage's images count their sides in ints.
    if (plan.width == 0 || plan.height == 0 || plan.width > INT_MAX || plan.height > INT_MAX)
        return std::nullopt;
    if (plan.bits < 1 || plan.bits > 16 || plan.samples < 1 ||
        (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID))
        return std::nullopt;
    // Old-style JPEG streams need not agree with the tags about what they decode to.
    if (plan.compression == COMPRESSION_OJPEG || !TIFFIsCODECConfigured(plan.compression))
        return std::nullopt;

    uint16_t extras = 0;
    const uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (extras >= plan.samples || (extras > 0 && kinds == nullptr))
        return std::nullopt;
    const unsigned colourSamples = plan.samples - extras;
    unsigned needed = 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        plan.minIsWhite = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        plan.colours = TColours::Grey;
        needed = 1;
        break;
    case PHOTOMETRIC_PALETTE:
        plan.colours = TColours::Palette;
        needed = 1;
        if (plan.bits > 8)
            return std::nullopt;
        break;
    case PHOTOMETRIC_RGB:
        plan.colours = TColours::Rgb;
        needed = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK)
            return std::nullopt;
        plan.colours = TColours::Cmyk;
        needed = 4;
        break;
    }
    default:
        return std::nullopt;
    }
    // Samples beyond the colours that the file does not call extra, as some writers leave
    // them, are passed over as extras of no kind.
    if (colourSamples < needed)
        return std::nullopt;
    // A palette's alpha is left out: FreeImage's palette images have no room for it.
    if (extras > 0 && plan.colours != TColours::Palette &&
        (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA)) {
        plan.alpha = static_cast<int>(colourSamples);
        plan.associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    ChooseImage(plan);

    plan.separate = planar == PLANARCONFIG_SEPARATE;
    plan.tiled = TIFFIsTiled(tiff) != 0;
    uint64_t blockBytes = 0;
    if (plan.tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &plan.blockColumns) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &plan.blockRows))
            return std::nullopt;
        plan.rowBytes = TIFFTileRowSize64(tiff);
        blockBytes = TIFFTileSize64(tiff);
    } else {
        uint32_t rowsPerStrip = 0;
        if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
            return std::nullopt;
        plan.blockColumns = plan.width;
        plan.blockRows = std::min(rowsPerStrip, plan.height);
        plan.rowBytes = TIFFScanlineSize64(tiff);
        blockBytes = plan.blockRows == 0 ? 0 : TIFFVStripSize64(tiff, plan.blockRows);
    }
    // libtiff's sizes must hold the samples taken from them.
    const uint64_t samplesInRow = uint64_t{plan.blockColumns} * (plan.separate ? 1 : plan.samples);
    if (plan.blockRows == 0 || plan.blockColumns == 0 ||
        plan.rowBytes < (samplesInRow * plan.bits + 7) / 8 ||
        blockBytes / plan.blockRows < plan.rowBytes)
        return std::nullopt;
    const uint64_t imageBytes = plan.ImageBytes();
    const uint64_t allowance =
        std::max(SmallestBlockAllowance, imageBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * imageBytes);
    if (plan.rowBytes > allowance || plan.blockRows > allowance / plan.rowBytes)
        return std::nullopt;
    return plan;
}

// The most bytes one byte of a strip may decode to in compression, with every code at its
// longest; 0 where there is no such bound (JPEG, CCITT, JBIG, ZSTD, LZMA, WebP, ...).
uint64_t MostExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        // 128 bytes from a run of two.
        return 64;
    case COMPRESSION_LZW:
        // A code of at least 9 bits for a string of at most 4096 bytes.
        return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        // 258 bytes for a code of at least 2 bits.
        return 1032;
    default:
        return 0;
    }
}

// Whether every strip or tile the directory lists lies in the file, and could hold what it
// decodes to: a file that claims more is damaged, and is refused before its image is made.
bool BlocksLieInFile(TIFF* tiff, const TPlan& plan, uint64_t fileBytes) {
    const uint32_t count = plan.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // Each has an offset and a byte count in the file, and bytes of its own.
    if (count == 0 || count > fileBytes)
        return false;
    const uint32_t stripsInPlane = (plan.height - 1) / plan.blockRows + 1;
    const uint64_t expansion = MostExpansion(plan.compression);
    for (uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, i, &failed);
        if (failed || bytes == 0 || offset > fileBytes || bytes > fileBytes - offset)
            return false;
        const uint32_t rows =
            plan.tiled ? plan.blockRows : plan.RowsFrom(i % stripsInPlane * plan.blockRows);
        if (expansion != 0 && bytes < (rows * plan.rowBytes + expansion - 1) / expansion)
            return false;
    }
    return true;
}

// The sample at index of a row of samples of bits each, packed from the highest bit, as
// libtiff decodes them; 16-bit samples come in the machine's order.
inline uint32_t SampleAt(const std::byte* row, uint64_t index, unsigned bits) {
    if (bits == 8)
        return std::to_integer<uint32_t>(row[index]);
    if (bits == 16) {
        uint16_t value;
        std::memcpy(&value, row + 2 * index, sizeof value);
        return value;
    }
    const uint64_t bit = index * bits;
    const std::byte* at = row + bit / 8;
    const unsigned skip = bit % 8;
    const unsigned bytes = (skip + bits + 7) / 8;
    uint32_t word = 0;
    for (unsigned i = 0; i < bytes; ++i)
        word = word << 8 | std::to_integer<uint32_t>(at[i]);
    return word >> (bytes * 8 - skip - bits) & ((1u << bits) - 1);
}

// What each value a sample of bits may hold becomes: scaled to bitsOut, turned over where
// the file counts from white.
std::vector<uint16_t> Levels(unsigned bits, unsigned bitsOut, bool turned) {
    const uint32_t top = (1u << bits) - 1, topOut = (1u << bitsOut) - 1;
    std::vector<uint16_t> levels(top + 1);
    for (uint32_t value = 0; value <= top; ++value) {
        const uint32_t stored = turned ? top - value : value;
        levels[value] = static_cast<uint16_t>((uint64_t{stored} * topOut + top / 2) / top);
    }
    return levels;
}

// One sample of the file's pixels, and the channels of the image's pixels it fills: of the
// image, or of the alpha of a CMYK image.
struct TTarget {
    unsigned sample;
    const std::vector<uint16_t>* levels;
    unsigned channels[3];
    unsigned count;
    bool cmykAlpha = false;
};

struct TLevels {
    std::vector<uint16_t> colour;
    std::vector<uint16_t> alpha;
};

std::vector<TTarget> TargetsOf(const TPlan& plan, TLevels& levels) {
    const unsigned bitsOut = plan.Wide() ? 16 : 8;
    if (plan.colours == TColours::Palette) {
        levels.colour.resize(size_t{1} << plan.bits);
        for (size_t i = 0; i < levels.colour.size(); ++i)
            levels.colour[i] = static_cast<uint16_t>(i);
    } else {
        levels.colour = Levels(plan.bits, bitsOut, plan.minIsWhite);
    }
    levels.alpha = Levels(plan.bits, bitsOut, false);
    // 8-bit colours lie in FreeImage's order of the machine; 16-bit ones red first.
    const unsigned red = plan.Wide() ? 0 : FI_RGBA_RED;
    const unsigned green = plan.Wide() ? 1 : FI_RGBA_GREEN;
    const unsigned blue = plan.Wide() ? 2 : FI_RGBA_BLUE;
    const unsigned alpha = plan.Wide() ? 3 : FI_RGBA_ALPHA;
    std::vector<TTarget> targets;
    switch (plan.colours) {
    case TColours::Grey:
        if (plan.alpha >= 0)
            targets.push_back({0, &levels.colour, {red, green, blue}, 3});
        else
            targets.push_back({0, &levels.colour, {0}, 1});
        break;
    case TColours::Palette:
        targets.push_back({0, &levels.colour, {0}, 1});
        break;
    case TColours::Rgb:
        targets.push_back({0, &levels.colour, {red}, 1});
        targets.push_back({1, &levels.colour, {green}, 1});
        targets.push_back({2, &levels.colour, {blue}, 1});
        break;
    case TColours::Cmyk:
        // As FreeImage's loader gives them with TIFF_CMYK: as stored, whatever the machine.
        for (unsigned ink = 0; ink < 4; ++ink)
            targets.push_back({ink, &levels.colour, {ink}, 1});
        break;
    }
    if (plan.alpha >= 0 && plan.colours == TColours::Cmyk)
        targets.push_back({static_cast<unsigned>(plan.alpha), &levels.alpha, {0}, 1, true});
    else if (plan.alpha >= 0)
        targets.push_back({static_cast<unsigned>(plan.alpha), &levels.alpha, {alpha}, 1});
    return targets;
}

// A strip or tile decoded: of plane, its top left pixel at x, y of the image.
struct TBlock {
    const std::byte* bytes;
    unsigned plane;
    uint32_t x;
    uint32_t y;
    uint32_t columns;
    uint32_t rows;
};

// The image a pixel's samples go to: the image, and a CMYK image's alpha.
struct TImages {
    FIBITMAP* image;
    FIBITMAP* cmykAlpha;
};

// Stores the samples of block in the images' pixels, channels of T.
template <typename T>
void Store(const TPlan& plan, const std::vector<TTarget>& targets, const TBlock& block,
           const TImages& images) {
    const unsigned stride = plan.separate ? 1 : plan.samples;
    for (uint32_t r = 0; r < block.rows; ++r) {
        const std::byte* row = block.bytes + r * plan.rowBytes;
        // FreeImage keeps its rows bottom-up.
        const int line = static_cast<int>(plan.height - 1 - block.y - r);
        for (const TTarget& target : targets) {
            if (plan.separate && target.sample != block.plane)
                continue;
            const unsigned channels = target.cmykAlpha ? 1 : plan.channels;
            T* pixel = reinterpret_cast<T*>(FreeImage_GetScanLine(
                           target.cmykAlpha ? images.cmykAlpha : images.image, line)) +
                       size_t{block.x} * channels;
            const unsigned first = plan.separate ? 0 : target.sample;
            const uint16_t* levels = target.levels->data();
            for (uint32_t i = 0; i < block.columns; ++i, pixel += channels) {
                const auto value =
                    static_cast<T>(levels[SampleAt(row, uint64_t{i} * stride + first, plan.bits)]);
                for (unsigned c = 0; c < target.count; ++c)
                    pixel[target.channels[c]] = value;
            }
        }
    }
}

// Decodes every strip or tile of the planes the images need into their pixels.
bool ReadPixels(TIFF* tiff, const TPlan& plan, const TImages& images) {
    TLevels levels;
    const std::vector<TTarget> targets = TargetsOf(plan, levels);
    std::vector<unsigned> planes;
    for (const TTarget& target : targets)
        if (plan.separate)
            planes.push_back(target.sample);
    if (!plan.separate)
        planes.push_back(0);
    const uint64_t blockBytes = plan.rowBytes * plan.blockRows;
    const std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[blockBytes]);
    if (!buffer)
        return false;
    const auto store = plan.Wide() ? Store<WORD> : Store<BYTE>;
    for (const unsigned plane : planes) {
        for (uint32_t y = 0; y < plan.height; y += plan.blockRows) {
            const uint32_t rows = plan.RowsFrom(y);
            for (uint32_t x = 0; x < plan.width; x += plan.blockColumns) {
                const uint64_t wanted = plan.tiled ? blockBytes : rows * plan.rowBytes;
                const tmsize_t got =
                    plan.tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, plane),
                                                     buffer.get(), static_cast<tmsize_t>(wanted))
                               : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, plane),
                                                      buffer.get(), static_cast<tmsize_t>(wanted));
                if (got < 0 || static_cast<uint64_t>(got) < wanted)
                    return false;
                const uint32_t columns = std::min(plan.blockColumns, plan.width - x);
                store(plan, targets, {buffer.get(), plane, x, y, columns, rows}, images);
            }
        }
    }
    return true;
}

// 16-bit colour maps, as the standard has them, else 8-bit ones, as some writers make them.
void SetPalette(TIFF* tiff, const TPlan& plan, FIBITMAP* image) {
    RGBQUAD* palette = FreeImage_GetPalette(image);
    if (plan.colours == TColours::Grey) {
        for (unsigned i = 0; i < 256; ++i)
            palette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        return;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return;
    // libtiff keeps a map only of as many entries as the bits address.
    const unsigned entries = 1u << plan.bits;
    bool eightBits = true;
    for (unsigned i = 0; i < entries; ++i)
        eightBits = eightBits && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const auto level = [eightBits](uint16_t value) {
        return static_cast<BYTE>(eightBits ? value : (uint32_t{value} * 255 + 32767) / 65535);
    };
    for (unsigned i = 0; i < entries; ++i)
        palette[i] = {level(blue[i]), level(green[i]), level(red[i]), 0};
}

void KeepProfileAndResolution(TIFF* tiff, FIBITMAP* image) {
    uint32_t size = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile) && profile && size > 0 &&
        size <= INT_MAX)
        FreeImage_CreateICCProfile(image, profile, static_cast<long>(size));
    // As FreeImage's loader takes them: 300 a side where the file says nothing, and a
    // resolution of no unit in inches.
    float x = 300, y = 300;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
    const double perMetre = unit == RESUNIT_CENTIMETER ? 100 : 1 / 0.0254;
    const auto dots = [perMetre](float resolution) -> std::optional<unsigned> {
        const double value = std::round(resolution * perMetre);
        if (!std::isfinite(value) || value < 1 || value > UINT_MAX)
            return std::nullopt;
        return static_cast<unsigned>(value);
    };
    const std::optional<unsigned> dotsX = dots(x), dotsY = dots(y);
    if (dotsX && dotsY) {
        FreeImage_SetDotsPerMeterX(image, *dotsX);
        FreeImage_SetDotsPerMeterY(image, *dotsY);
    }
}

TFreeImagePtr Allocate(const TPlan& plan, bool headerOnly) {
    const bool masks = plan.type == FIT_BITMAP && plan.bpp >= 24;
    return TFreeImagePtr(FreeImage_AllocateHeaderT(
        headerOnly, plan.type, static_cast<int>(plan.width), static_cast<int>(plan.height),
        static_cast<int>(plan.bpp), masks ? FI_RGBA_RED_MASK : 0, masks ? FI_RGBA_GREEN_MASK : 0,
        masks ? FI_RGBA_BLUE_MASK : 0));
}

} // namespace

TOwnRead ReadWithLibtiff(const TFileBytes& file, bool headerOnly) {
    TSource source{file};
    const TTiff tiff = Open(source, true);
    const std::optional<TPlan> plan = tiff ? PlanOf(tiff.get()) : std::nullopt;
    if (!plan)
        return {};
    if (!BlocksLieInFile(tiff.get(), *plan, file.Size())) {
        FreeImage_OutputMessageProc(FIF_TIFF, "a strip or tile lies outside the file, or is "
                                              "too short for the pixels it holds");
        return {};
    }
    TOwnRead read{
        Allocate(*plan, headerOnly), {}, plan->colours == TColours::Grey && plan->alpha >= 0};
    FIBITMAP* image = read.image.get();
    if (!image)
        return {};
    // What FreeImage_GetColorType reads as CMYK.
    if (plan->colours == TColours::Cmyk)
        FreeImage_GetICCProfile(image)->flags |= FIICC_COLOR_IS_CMYK;
    if (headerOnly)
        return read;
    if (plan->colours == TColours::Cmyk && plan->alpha >= 0) {
        read.cmykAlpha.reset(FreeImage_AllocateT(
            plan->Wide() ? FIT_UINT16 : FIT_BITMAP, static_cast<int>(plan->width),
            static_cast<int>(plan->height), plan->Wide() ? 16 : 8));
        if (!read.cmykAlpha)
            return {};
    }
    if (plan->channels == 1 && !plan->Wide())
        SetPalette(tiff.get(), *plan, image);
    if (!ReadPixels(tiff.get(), *plan, {image, read.cmykAlpha.get()}))
        return {};
    if (plan->associated && read.cmykAlpha)
        DivideInksByAlpha(image, read.cmykAlpha.get());
    else if (plan->associated)
        DivideByAlpha(image);
    KeepProfileAndResolution(tiff.get(), image);
    if (plan->colours == TColours::Cmyk)
        FreeImage_GetICCProfile(image)->flags |= FIICC_COLOR_IS_CMYK;
    return read;
}

bool LibtiffReadsBetter(const TFileBytes& file) {
    TSource source{file};
    const TTiff tiff = Open(source, false);
    const std::optional<TPlan> plan = tiff ? PlanOf(tiff.get()) : std::nullopt;
    // A damaged one is left to FreeImage's loader, which may show what there is of it.
    return plan && plan->colours == TColours::Grey && plan->alpha >= 0 &&
           (plan->bits == 8 || plan->bits == 16) && BlocksLieInFile(tiff.get(), *plan, file.Size());
}
