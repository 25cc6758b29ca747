/*
 * Opens ICC profiles from raw bytes through lcms2, reports their colour space and name, and
 * converts drawn pixels from one profile to another. Each function that takes profile bytes goes
 * through Open, whose empty result stands for no usable profile. TColourTransform::Make drops a
 * side that cannot be used or already draws as sRGB, and builds a transform only if a side is
 * left. Apply then runs that transform over an image, and TColourTransformCache keeps the last
 * result, so that the profiles are opened and tested again only when the inputs change.
 */
#include "ColourTransform.h"

#include "ShownText.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// unique_ptr skips its deleter for null, so a failed open or creation can be held as an empty
// handle and tested like a pointer.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using TProfile = std::unique_ptr<void, ProfileCloser>;

struct TransformCloser {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TTransform = std::unique_ptr<void, TransformCloser>;

TProfile Open(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    return TProfile(
        cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size())));
}

TProfileSpace SpaceOf(cmsHPROFILE profile) {
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData:
        return TProfileSpace::Rgb;
    case cmsSigGrayData:
        return TProfileSpace::Grey;
    case cmsSigCmykData:
        return TProfileSpace::Cmyk;
    default:
        return TProfileSpace::Other;
    }
}

// Grey read from the first byte of a 32-bit pixel (blue; drawn greys have all three alike),
// the other three bytes passed over.
constexpr cmsUInt32Number kGreyOfBgra =
    COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

// Needs an open profile; callers test for null first. The trial conversion covers 16 levels a
// channel (0, 17, ... 255), 4096 colours, plus 256 greys.
bool DrawsAsSrgb(cmsHPROFILE profile) {
    if (SpaceOf(profile) != TProfileSpace::Rgb) {
        return false;
    }
    const TProfile srgb(cmsCreate_sRGBProfile());
    const TTransform toSrgb(cmsCreateTransform(profile, TYPE_RGB_8, srgb.get(), TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!toSrgb) {
        return false;
    }
    std::vector<std::array<cmsUInt8Number, 3>> colours;
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                colours.push_back({static_cast<cmsUInt8Number>(r), static_cast<cmsUInt8Number>(g),
                                   static_cast<cmsUInt8Number>(b)});
            }
        }
    }
    // The grid meets the grey axis only at multiples of 17, so a tone curve that strays between
    // them shows up only here.
    for (int v = 0; v < 256; ++v) {
        const auto level = static_cast<cmsUInt8Number>(v);
        colours.push_back({level, level, level});
    }
    std::vector<std::array<cmsUInt8Number, 3>> mapped(colours.size());
    cmsDoTransform(toSrgb.get(), colours.data(), mapped.data(),
                   static_cast<cmsUInt32Number>(colours.size()));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            // One level of difference is left for 8-bit rounding: 128 mapped to 129 passes, to 130
            // fails.
            if (std::abs(int{colours[i][c]} - int{mapped[i][c]}) > 1) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TProfileSpace ProfileSpace(const QByteArray& profile) {
    const TProfile opened = Open(profile);
    return opened ? SpaceOf(opened.get()) : TProfileSpace::None;
}

QString ProfileName(const QByteArray& profile) {
    const TProfile opened = Open(profile);
    if (!opened) {
        return {};
    }
    // With no buffer, lcms2 only returns the size the text needs, in bytes rather than characters.
    const cmsUInt32Number size =
        cmsGetProfileInfo(opened.get(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (size == 0) {
        return {};
    }
    // The extra zeroed element keeps the text terminated for fromWCharArray: 36 bytes with a
    // 4-byte wchar_t give 9 + 1 elements.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(opened.get(), cmsInfoDescription, "en", "US", text.data(), size);
    const QString raw = QString::fromWCharArray(text.data());
    // The name comes from the file: nothing in it may move, hide or fake other text.
    QString clean = ShownText(raw).simplified();
    constexpr int kLongest = 64;
    // The ellipsis counts towards the limit: a name of 70 keeps its first 63 and ends at 64.
    if (clean.size() > kLongest) {
        clean = clean.left(kLongest - 1) + QChar(0x2026);
    }
    return clean;
}

bool CountsAsSrgb(const QByteArray& profile) {
    if (profile.isEmpty()) {
        return true;
    }
    const TProfile opened = Open(profile);
    // Bytes that do not open give false here, although Make treats such a source as sRGB.
    return opened && DrawsAsSrgb(opened.get());
}

std::shared_ptr<const TColourTransform>
TColourTransform::Make(const QByteArray& source, bool greyPixels, const QByteArray& display) {
    TProfile from = Open(source);
    if (from) {
        const TProfileSpace space = SpaceOf(from.get());
        const bool fits =
            space == TProfileSpace::Rgb || (greyPixels && space == TProfileSpace::Grey);
        // A CMYK profile, or a grey one on coloured pixels, describes other channels than the
        // drawn ones, so it is dropped.
        if (!fits || DrawsAsSrgb(from.get())) {
            from.reset();
        }
    }
    TProfile to = Open(display);
    if (to && (SpaceOf(to.get()) != TProfileSpace::Rgb || DrawsAsSrgb(to.get()))) {
        to.reset();
    }
    if (!from && !to) {
        return {};
    }
    // Only one side can be empty by now; the built-in sRGB profile stands in for it.
    if (!from) {
        from.reset(cmsCreate_sRGBProfile());
    }
    if (!to) {
        to.reset(cmsCreate_sRGBProfile());
    }
    const cmsUInt32Number inputFormat =
        SpaceOf(from.get()) == TProfileSpace::Grey ? kGreyOfBgra : TYPE_BGRA_8;
    // Without cmsFLAGS_COPY_ALPHA lcms2 leaves the output's fourth byte alone, which Apply relies
    // on. The profiles may close on return, as a finished transform no longer needs them.
    void* handle =
        cmsCreateTransform(from.get(), inputFormat, to.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    if (!handle) {
        return {};
    }
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<const TColourTransform>(new TColourTransform(handle));
}

TColourTransform::~TColourTransform() {
    cmsDeleteTransform(FHandle);
}

void TColourTransform::Apply(QImage& image) const {
    if (image.isNull() || image.format() != QImage::Format_RGB32) {
        return;
    }
    // In place: both sides are four bytes a pixel, and the fourth byte is not written.
    uchar* bits = image.bits();
    // The stride steps over whatever padding ends a row, and is the same on both sides because the
    // conversion is in place.
    const auto stride = static_cast<cmsUInt32Number>(image.bytesPerLine());
    cmsDoTransformLineStride(FHandle, bits, bits, static_cast<cmsUInt32Number>(image.width()),
                             static_cast<cmsUInt32Number>(image.height()), stride, stride, 0, 0);
}

std::shared_ptr<const TColourTransform>
TColourTransformCache::Get(const QByteArray& source, bool greyPixels, const QByteArray& display) {
    // FValid is tested rather than the pointer, because null is a proper answer: no conversion
    // needed. It is kept like any other. The profiles are compared by content.
    if (!FValid || greyPixels != FGreyPixels || source != FSource || display != FDisplay) {
        FTransform = TColourTransform::Make(source, greyPixels, display);
        // Copies of their own: the caller's bytes may be borrowed from an image.
        FSource = QByteArray(source.constData(), source.size());
        FGreyPixels = greyPixels;
        FDisplay = QByteArray(display.constData(), display.size());
        FValid = true;
    }
    // The pointer is shared, so a transform already handed out outlives its replacement here.
    return FTransform;
}
