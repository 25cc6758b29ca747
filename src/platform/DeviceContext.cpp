#include "DeviceContext.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QTransform>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

TDeviceContext::TDeviceContext(QPainter& painter, const QColor& background)
    : FPainter(painter), FBackground(background) {}

int SetStretchBltMode(HDC dc, int mode) {
    if (!dc) {
        return 0;
    }
    const int previous = dc->StretchMode();
    dc->SetStretchMode(mode);
    return previous;
}

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

enum class Layout { Index1, Index4, Index8, Rgb555, Rgb565, Bgr24, Bgrx32, Fields16, Fields32 };

// One colour of a bit-field pixel: a contiguous run of bits, expanded to 8 bits as FreeImage
// expands 5- and 6-bit fields, value * 255 / (2^bits - 1). No bits: the colour reads 0.
struct Field {
    unsigned shift = 0;
    unsigned bits = 0;
    std::uint32_t max = 0;
    // The expansion of every value, for fields of up to 8 bits.
    std::array<std::uint8_t, 256> table{};

    static std::optional<Field> FromMask(std::uint32_t mask) {
        Field field;
        if (mask == 0) {
            return field;
        }
        field.shift = static_cast<unsigned>(std::countr_zero(mask));
        field.max = mask >> field.shift;
        if ((field.max & (field.max + 1)) != 0) {
            return std::nullopt;
        }
        field.bits = static_cast<unsigned>(std::popcount(mask));
        if (field.bits <= 8) {
            for (std::uint32_t v = 0; v <= field.max; ++v) {
                field.table[v] = static_cast<std::uint8_t>(v * 255 / field.max);
            }
        }
        return field;
    }

    std::uint8_t Expand(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel >> shift) & max;
        if (bits <= 8) {
            return table[v];
        }
        return static_cast<std::uint8_t>(std::uint64_t{v} * 255 / max);
    }
};

// What the rows of a DIB hold and where they are.
struct Source {
    Layout layout = Layout::Bgr24;
    const std::uint8_t* bits = nullptr;
    std::int64_t stride = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool bottomUp = true;
    // Indices past the colours the header lists draw black rather than reading past them.
    std::array<QRgb, 256> palette{};
    // Red, green and blue of Fields16 and Fields32.
    std::array<Field, 3> fields{};
};

constexpr std::int64_t kMaxInt = std::numeric_limits<int>::max();

std::uint32_t readMask(const BITMAPINFO* info, int index) {
    // With bit-fields the three masks sit right after the 40-byte header part, inside
    // larger headers as well.
    std::uint32_t mask = 0;
    std::memcpy(&mask,
                reinterpret_cast<const std::uint8_t*>(info) + sizeof(BITMAPINFOHEADER) +
                    index * sizeof(std::uint32_t),
                sizeof(mask));
    return mask;
}

// Bit-field masks as GDI takes them: each a contiguous run of bits within the pixel.
bool readFields(const std::array<std::uint32_t, 3>& masks, std::uint32_t pixelBits,
                std::array<Field, 3>& fields) {
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const std::optional<Field> field = Field::FromMask(masks[i]);
        if ((masks[i] & ~pixelBits) != 0 || !field) {
            return false;
        }
        fields[i] = *field;
    }
    return true;
}

std::optional<Source> describe(const BITMAPINFO* info, const void* bits) {
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biPlanes != 1) {
        return std::nullopt;
    }
    Source source;
    const unsigned bitCount = header.biBitCount;
    const bool bitfields = header.biCompression == kBiBitfields;
    if (header.biCompression != kBiRgb && !(bitfields && (bitCount == 16 || bitCount == 32))) {
        return std::nullopt;
    }
    const std::array<std::uint32_t, 3> masks =
        bitfields ? std::array{readMask(info, 0), readMask(info, 1), readMask(info, 2)}
                  : std::array<std::uint32_t, 3>{};
    constexpr std::array<std::uint32_t, 3> none{};
    switch (bitCount) {
    case 1:
        source.layout = Layout::Index1;
        break;
    case 4:
        source.layout = Layout::Index4;
        break;
    case 8:
        source.layout = Layout::Index8;
        break;
    case 16:
        if (masks == none || masks == std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}) {
            source.layout = Layout::Rgb555;
        } else if (masks == std::array<std::uint32_t, 3>{0xF800, 0x07E0, 0x001F}) {
            source.layout = Layout::Rgb565;
        } else if (!readFields(masks, 0xFFFF, source.fields)) {
            return std::nullopt;
        } else {
            source.layout = Layout::Fields16;
        }
        break;
    case 24:
        source.layout = Layout::Bgr24;
        break;
    case 32:
        if (masks == none || masks == std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF}) {
            source.layout = Layout::Bgrx32;
        } else if (!readFields(masks, 0xFFFFFFFF, source.fields)) {
            return std::nullopt;
        } else {
            source.layout = Layout::Fields32;
        }
        break;
    default:
        return std::nullopt;
    }

    if (bitCount <= 8) {
        const std::uint32_t capacity = 1u << bitCount;
        if (header.biClrUsed > capacity) {
            return std::nullopt;
        }
        const std::uint32_t used = header.biClrUsed != 0 ? header.biClrUsed : capacity;
        const auto* entries = reinterpret_cast<const RGBQUAD*>(
            reinterpret_cast<const std::uint8_t*>(info) + header.biSize);
        source.palette.fill(qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < used; ++i) {
            source.palette[i] = qRgb(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
        }
    }

    source.width = header.biWidth;
    source.height = std::abs(static_cast<std::int64_t>(header.biHeight));
    source.bottomUp = header.biHeight > 0;
    source.stride = (source.width * bitCount + 31) / 32 * 4;
    if (source.stride > std::numeric_limits<std::int64_t>::max() / source.height ||
        (header.biSizeImage != 0 && header.biSizeImage < source.stride * source.height)) {
        return std::nullopt;
    }
    source.bits = static_cast<const std::uint8_t*>(bits);
    return source;
}

constexpr std::array<std::uint8_t, 32> kExpand5 = [] {
    std::array<std::uint8_t, 32> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i * 255 / 31);
    }
    return table;
}();

constexpr std::array<std::uint8_t, 64> kExpand6 = [] {
    std::array<std::uint8_t, 64> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i * 255 / 63);
    }
    return table;
}();

template <Layout L> constexpr std::int64_t byteOf(std::int64_t x) {
    if constexpr (L == Layout::Index1) {
        return x >> 3;
    } else if constexpr (L == Layout::Index4) {
        return x >> 1;
    } else if constexpr (L == Layout::Index8) {
        return x;
    } else if constexpr (L == Layout::Rgb555 || L == Layout::Rgb565 || L == Layout::Fields16) {
        return 2 * x;
    } else if constexpr (L == Layout::Bgr24) {
        return 3 * x;
    } else {
        return 4 * x;
    }
}

// Converts the sampled pixels of one row. The same pixels of the next sampled row are
// fetched meanwhile: in a large image they lie in cache lines far from these, and waiting
// for them row by row would cost more than the conversion.
template <Layout L>
void sampleRow(const Source& source, const std::uint8_t* row, const std::uint8_t* next,
               const std::vector<std::int64_t>& columns, QRgb* out) {
    const std::size_t count = columns.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t x = columns[i];
        const std::uint8_t* p = row + byteOf<L>(x);
        __builtin_prefetch(next + byteOf<L>(x));
        if constexpr (L == Layout::Index1) {
            out[i] = source.palette[(*p >> (7 - (x & 7))) & 1];
        } else if constexpr (L == Layout::Index4) {
            out[i] = source.palette[(x & 1) ? (*p & 0x0F) : (*p >> 4)];
        } else if constexpr (L == Layout::Index8) {
            out[i] = source.palette[*p];
        } else if constexpr (L == Layout::Rgb555) {
            const unsigned v = p[0] | (p[1] << 8);
            out[i] = qRgb(kExpand5[(v >> 10) & 31], kExpand5[(v >> 5) & 31], kExpand5[v & 31]);
        } else if constexpr (L == Layout::Rgb565) {
            const unsigned v = p[0] | (p[1] << 8);
            out[i] = qRgb(kExpand5[(v >> 11) & 31], kExpand6[(v >> 5) & 63], kExpand5[v & 31]);
        } else if constexpr (L == Layout::Fields16 || L == Layout::Fields32) {
            std::uint32_t v = p[0] | (p[1] << 8);
            if constexpr (L == Layout::Fields32) {
                v |= (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
            }
            out[i] = qRgb(source.fields[0].Expand(v), source.fields[1].Expand(v),
                          source.fields[2].Expand(v));
        } else {
            // Blue, green, red; the fourth byte of 32-bit pixels carries nothing.
            out[i] = qRgb(p[2], p[1], p[0]);
        }
    }
}

template <Layout L>
void sampleRows(const Source& source, const std::vector<std::int64_t>& columns,
                const std::vector<std::int64_t>& rows, QImage& out) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // Enlarged images show each source row several times: convert it once.
        if (j > 0 && rows[j] == rows[j - 1]) {
            std::memcpy(out.scanLine(static_cast<int>(j)), out.scanLine(static_cast<int>(j - 1)),
                        columns.size() * sizeof(QRgb));
            continue;
        }
        const std::int64_t next = rows[j + 1 < rows.size() ? j + 1 : j];
        sampleRow<L>(source, source.bits + rows[j] * source.stride,
                     source.bits + next * source.stride, columns,
                     reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(j))));
    }
}

// Rounds as Qt places a widget on the device: a pixel is inside when its centre is, ties
// counting as inside on the right and bottom.
std::int64_t pixelEdge(qreal position) {
    return static_cast<std::int64_t>(std::floor(position + 0.5));
}

// The pixels a draw samples: the destination rectangle and the part of it the painter can
// reach, in the surface's own pixels when the painter only scales and moves (so that each
// device pixel gets a source pixel of its own at any device pixel ratio), else in the
// painter's coordinates, which the painter then maps itself. The part sampled lies within
// the painter's device and, unless wholeSurface, its clip: drawing only that keeps a huge
// rectangle cheap.
TStretchPlacement gridOf(QPainter& painter, const QRect& dest, bool wholeSurface) {
    // From the painter's coordinates to the pixels of what it draws on, the window's
    // position of a widget and the screen's device pixel ratio included.
    const QTransform toDevice = painter.deviceTransform();
    bool invertible = false;
    const QTransform fromDevice = toDevice.inverted(&invertible);
    if (!invertible) {
        return {};
    }
    // Where the painter can draw, in its own coordinates.
    QRectF reach(dest);
    if (!wholeSurface && painter.hasClipping()) {
        reach &= painter.clipBoundingRect();
    }
    if (const QPaintDevice* target = painter.paintEngine()->paintDevice()) {
        reach &= fromDevice.mapRect(QRectF(0, 0, target->width(), target->height()));
    }

    TStretchPlacement grid;
    const qreal ratio = toDevice.m11();
    if (toDevice.type() <= QTransform::TxScale && ratio > 0 && toDevice.m22() == ratio) {
        const QRectF mapped = toDevice.mapRect(QRectF(dest));
        grid.left = pixelEdge(mapped.left());
        grid.top = pixelEdge(mapped.top());
        grid.width = pixelEdge(mapped.right()) - grid.left;
        grid.height = pixelEdge(mapped.bottom()) - grid.top;
        grid.toPainter = fromDevice;
        grid.ratio = ratio;
        reach = toDevice.mapRect(reach);
    } else {
        grid.left = dest.left();
        grid.top = dest.top();
        grid.width = dest.width();
        grid.height = dest.height();
    }
    if (grid.width <= 0 || grid.height <= 0 || reach.isEmpty()) {
        return grid;
    }
    // Bounded by the reach first, so the destination's own extent never needs an int.
    const auto clamp = [](qreal value, std::int64_t low, std::int64_t high) {
        return static_cast<std::int64_t>(
            std::clamp(value, static_cast<qreal>(low), static_cast<qreal>(high)));
    };
    const std::int64_t x0 = clamp(std::floor(reach.left()), grid.left, grid.left + grid.width);
    const std::int64_t y0 = clamp(std::floor(reach.top()), grid.top, grid.top + grid.height);
    const std::int64_t x1 = clamp(std::ceil(reach.right()), x0, grid.left + grid.width);
    const std::int64_t y1 = clamp(std::ceil(reach.bottom()), y0, grid.top + grid.height);
    if (x0 < -kMaxInt || y0 < -kMaxInt || x1 > kMaxInt || y1 > kMaxInt) {
        return grid;
    }
    grid.area = QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                      static_cast<int>(y1 - y0));
    return grid;
}

// Centre sampling: destination pixel d of n shows source pixel floor((d + 0.5) * count / n).
std::int64_t centreSample(std::int64_t d, std::int64_t count, std::int64_t n) {
    // Destinations on a dense screen can exceed what the product fits in 64 bits.
    __extension__ using Wide = __int128;
    return static_cast<std::int64_t>((2 * Wide{d} + 1) * count / (2 * Wide{n}));
}

// Whether the header can be read and the source rectangle lies within the bitmap.
bool SourceFits(const BITMAPINFO* info, const void* bits, int xSrc, int ySrc, int srcWidth,
                int srcHeight) {
    const std::optional<Source> source = describe(info, bits);
    return source && xSrc >= 0 && ySrc >= 0 && srcWidth > 0 && srcHeight > 0 &&
           static_cast<std::int64_t>(xSrc) + srcWidth <= source->width &&
           static_cast<std::int64_t>(ySrc) + srcHeight <= source->height;
}

} // namespace

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info,
                  unsigned usage, unsigned rop) {
    if (!dc || !bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY ||
        !dc->Painter().isActive()) {
        return 0;
    }
    if (destWidth <= 0 || destHeight <= 0 ||
        static_cast<std::int64_t>(xDest) + destWidth > kMaxInt ||
        static_cast<std::int64_t>(yDest) + destHeight > kMaxInt) {
        return 0;
    }
    if (!SourceFits(info, bits, xSrc, ySrc, srcWidth, srcHeight)) {
        return 0;
    }
    const TStretchPlacement placement =
        gridOf(dc->Painter(), QRect(xDest, yDest, destWidth, destHeight), false);
    if (placement.area.isEmpty()) {
        return srcHeight;
    }
    const QImage out = StretchDIBitsImage(placement, xSrc, ySrc, srcWidth, srcHeight, bits, info);
    if (out.isNull()) {
        return 0;
    }
    DrawStretched(dc, placement, out);
    return srcHeight;
}

TStretchPlacement PlaceStretch(HDC dc, TRect dest, bool wholeSurface) {
    if (!dc || !dc->Painter().isActive() || dest.right <= dest.left || dest.bottom <= dest.top ||
        static_cast<std::int64_t>(dest.right) - dest.left > kMaxInt ||
        static_cast<std::int64_t>(dest.bottom) - dest.top > kMaxInt) {
        return {};
    }
    return gridOf(dc->Painter(),
                  QRect(dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top),
                  wholeSurface);
}

QImage StretchDIBitsImage(const TStretchPlacement& grid, int xSrc, int ySrc, int srcWidth,
                          int srcHeight, const void* bits, const BITMAPINFO* info) {
    const QRect area = grid.area;
    if (!bits || !info || area.isEmpty() ||
        !SourceFits(info, bits, xSrc, ySrc, srcWidth, srcHeight)) {
        return {};
    }
    const std::optional<Source> source = describe(info, bits);
    // Only the sampled pixels are read, so the cost follows the destination.
    std::vector<std::int64_t> columns(static_cast<std::size_t>(area.width()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::int64_t d = area.left() - grid.left + static_cast<std::int64_t>(i);
        columns[i] = xSrc + centreSample(d, srcWidth, grid.width);
    }
    // The source rectangle counts rows in memory order, so for bottom-up rows its origin is
    // the lower-left corner and its last row is shown at the top.
    std::vector<std::int64_t> rows(static_cast<std::size_t>(area.height()));
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::int64_t d = area.top() - grid.top + static_cast<std::int64_t>(j);
        const std::int64_t s = centreSample(d, srcHeight, grid.height);
        rows[j] = source->bottomUp ? ySrc + srcHeight - 1 - s : ySrc + s;
    }

    QImage out(area.size(), QImage::Format_RGB32);
    if (out.isNull()) {
        return out;
    }
    switch (source->layout) {
    case Layout::Index1:
        sampleRows<Layout::Index1>(*source, columns, rows, out);
        break;
    case Layout::Index4:
        sampleRows<Layout::Index4>(*source, columns, rows, out);
        break;
    case Layout::Index8:
        sampleRows<Layout::Index8>(*source, columns, rows, out);
        break;
    case Layout::Rgb555:
        sampleRows<Layout::Rgb555>(*source, columns, rows, out);
        break;
    case Layout::Rgb565:
        sampleRows<Layout::Rgb565>(*source, columns, rows, out);
        break;
    case Layout::Bgr24:
        sampleRows<Layout::Bgr24>(*source, columns, rows, out);
        break;
    case Layout::Bgrx32:
        sampleRows<Layout::Bgrx32>(*source, columns, rows, out);
        break;
    case Layout::Fields16:
        sampleRows<Layout::Fields16>(*source, columns, rows, out);
        break;
    case Layout::Fields32:
        sampleRows<Layout::Fields32>(*source, columns, rows, out);
        break;
    }
    // One pixel of the image to one pixel of the grid, as the view of the right pane draws.
    out.setDevicePixelRatio(grid.ratio);
    return out;
}

void DrawStretched(HDC dc, const TStretchPlacement& grid, const QImage& image) {
    if (!dc || image.isNull() || !dc->Painter().isActive()) {
        return;
    }
    QPainter& painter = dc->Painter();
    // A plain copy, whatever the painter was last asked to blend or smooth.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(grid.toPainter.map(QPointF(grid.area.topLeft())), image);
    painter.restore();
}

bool IsStretchableDIB(const BITMAPINFO* info) {
    // The header alone decides; the pixels are not looked at.
    return info && describe(info, nullptr).has_value();
}

void FillBackground(HDC dc, const TRect& rect) {
    if (!dc || rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
    const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
    if (width > kMaxInt || height > kMaxInt) {
        return;
    }
    dc->Painter().fillRect(
        QRect(rect.left, rect.top, static_cast<int>(width), static_cast<int>(height)),
        dc->Background());
}
