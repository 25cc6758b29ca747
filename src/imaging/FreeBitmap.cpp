#include "FreeBitmap.h"

#include "DecoderOpen.h"
#include "DescriptorSave.h"
#include "FreeImagePtr.h"
#include "LargeBlocks.h"
#include "LibraryMessages.h"
#include "SaveTarget.h"

#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

bool TFreeObject::IsValid() const {
    return false;
}

TFreeBitmap::TFreeBitmap(FREE_IMAGE_TYPE imageType, int width, int height, int bpp) {
    // Whatever the libraries say about a file goes to the log, not the user's terminal.
    RouteLibraryMessages();
    if (width > 0 && height > 0 && bpp > 0) {
        Allocate(imageType, width, height, bpp, 0, 0, 0);
    }
}

TFreeBitmap::~TFreeBitmap() {
    if (FImage) {
        FreeImage_Unload(FImage);
    }
}

bool TFreeBitmap::IsValid() const {
    return FImage != nullptr;
}

void TFreeBitmap::Clear() {
    if (FImage) {
        FreeImage_Unload(FImage);
        FImage = nullptr;
        DoChange();
    }
}

bool TFreeBitmap::LoadFromFile(const std::string& fileName, int flags) {
    TLoadRequest request;
    request.flags = flags;
    return LoadFromFile(fileName, request);
}

bool TFreeBitmap::LoadFromFile(const std::string& fileName, const TLoadRequest& request) {
    // FreeImage's loaders do not survive every damaged file, so the file's bytes are read
    // only in a decoder process of their own; a decoder that dies is a failed load.
    return FinishLoad(DecodeFile(fileName, request));
}

bool TFreeBitmap::FinishLoad(TDecodeResult decoded, bool keepOnFailure) {
    FLastLoad = std::move(decoded.outcome);
    const FREE_IMAGE_FORMAT format = FLastLoad.facts.format;
    // Read in the decoder, they are told here as the program's own are (LibraryMessages.h).
    const char* formatName = FreeImage_GetFormatFromFIF(format);
    for (const std::string& warning : FLastLoad.facts.warnings) {
        qCDebug(lcFreeImage, "%s: %s", formatName ? formatName : "FreeImage", warning.c_str());
    }
    for (const std::string& dropped : FLastLoad.facts.droppedTags) {
        qCInfo(lcFreeImage, "%s: left out %s", formatName ? formatName : "FreeImage",
               dropped.c_str());
    }
    // As FreeImage_Load's callers find out before they release their image: no format that
    // FreeImage reads, no load.
    const bool readable = format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
    if (FLastLoad.status == TLoadStatus::Cancelled || !readable ||
        (keepOnFailure && !IsLoaded(FLastLoad.status))) {
        return false;
    }
    if (FImage) {
        FreeImage_Unload(FImage);
    }
    FImage = decoded.image.release();
    DropForeignProfile(FImage);
    DoChange();
    return IsValid();
}

namespace {

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

// FreeImage tells no reason when a writer fails; what the writer says goes to the log.
std::string WriterRefusalReason(FREE_IMAGE_FORMAT format, FIBITMAP* image) {
    const std::string name = FreeImage_GetFormatFromFIF(format);
    // FreeImage's registry says JPEG takes 32 bits, but its writer takes them as CMYK only.
    if (format == FIF_JPEG && image && FreeImage_GetImageType(image) == FIT_BITMAP &&
        FreeImage_GetBPP(image) == 32 && FreeImage_GetColorType(image) != FIC_CMYK) {
        return name + " cannot store 32-bit images";
    }
    return "FreeImage could not write this image as " + name;
}

// Writes image to fd, an empty file open for reading and writing: in this process, or in a
// process of its own when there is a control to cancel it. False with the reason in error.
bool Write(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags, int fd, TSaveControl* control,
           std::string& error) {
    if (!image) {
        error = WriterRefusalReason(format, image);
        return false;
    }
    if (control) {
        int reason = 0;
        switch (SaveInSubprocess(image, format, flags, fd, *control, reason)) {
        case TSaveOutcome::Saved:
            return true;
        case TSaveOutcome::Refused:
            error = WriterRefusalReason(format, image);
            return false;
        case TSaveOutcome::Cancelled:
            error = "cancelled";
            return false;
        case TSaveOutcome::Failed:
            error = reason != 0 ? SystemReason(reason) : "The saving process failed";
            return false;
        case TSaveOutcome::CannotSend:
            // Written here, then: correct, though not promptly stopped.
            break;
        }
    }
    bool writeFailed = false;
    if (!SaveToDescriptor(format, image, fd, flags, writeFailed)) {
        error = WriterRefusalReason(format, image);
        return false;
    }
    if (writeFailed || fsync(fd) != 0) {
        error = SystemReason(writeFailed ? EIO : errno);
        return false;
    }
    return true;
}

} // namespace

bool TFreeBitmap::SaveToFile(const std::string& fileName, int flags) {
    return Save(fileName, flags, nullptr);
}

bool TFreeBitmap::SaveToFile(const std::string& fileName, int flags, TSaveControl& control) {
    return Save(fileName, flags, &control);
}

bool TFreeBitmap::Save(const std::string& fileName, int flags, TSaveControl* control) {
    FLastSaveCancelled = false;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(fileName.c_str());
    if (!CanSave(format)) {
        FLastSaveError = CannotSaveReason(format, fileName);
        return false;
    }
    // Saving through a link writes the file it points to, as a direct save would. FreeImage
    // truncates its target before the plugin can refuse the image, so it writes a new file,
    // which replaces the target only once complete.
    std::optional<TSaveTarget> target = TSaveTarget::Open(fileName, FLastSaveError);
    if (!target) {
        return false;
    }
    int error = 0;
    if (!target->MakeNewFile(error)) {
        FLastSaveError = SystemReason(error);
        return false;
    }
    // FreeImage's PSD writer runs past its row buffer on 1-bit images (seen with valgrind):
    // it gets the same pixels widened to 8 bits instead. Its PFM writer writes the top row
    // first, where the format stores the bottom one first (its loader reads them so too, which
    // the decoder mends): it gets the rows turned over, so that others read the file upright.
    FIBITMAP* written = FImage;
    TFreeImagePtr adapted;
    if (format == FIF_PSD && FreeImage_GetImageType(FImage) == FIT_BITMAP &&
        FreeImage_GetBPP(FImage) == 1) {
        adapted.reset(FreeImage_ConvertTo8Bits(FImage));
        written = adapted.get();
    } else if (format == FIF_PFM) {
        adapted.reset(FreeImage_Clone(FImage));
        if (!adapted || !FreeImage_FlipVertical(adapted.get())) {
            FLastSaveError = SystemReason(ENOMEM);
            return false;
        }
        written = adapted.get();
    }
    FLastSaveError.clear();
    if (!Write(written, format, flags, target->NewFile(), control, FLastSaveError)) {
        FLastSaveCancelled = control && control->Cancelled();
        return false;
    }
    if (control && !control->Commit()) {
        // Our own flag decides, whatever the writer said.
        FLastSaveCancelled = true;
        FLastSaveError = "cancelled";
        return false;
    }
    return target->Replace(FLastSaveError);
}

bool TFreeBitmap::CanSave(FREE_IMAGE_FORMAT format) const {
    if (!IsValid() || format == FIF_UNKNOWN) {
        return false;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(FImage);
    if (type == FIT_BITMAP) {
        return FreeImage_FIFSupportsWriting(format) &&
               FreeImage_FIFSupportsExportBPP(format, static_cast<int>(FreeImage_GetBPP(FImage)));
    }
    return FreeImage_FIFSupportsExportType(format, type);
}

std::string TFreeBitmap::CannotSaveReason(FREE_IMAGE_FORMAT format,
                                          const std::string& fileName) const {
    if (!IsValid()) {
        return "There is no image to save";
    }
    if (format == FIF_UNKNOWN) {
        const std::string extension = std::filesystem::path(fileName).extension().string();
        if (extension.size() <= 1) {
            return "The name has no extension to tell the format";
        }
        return "No format is known for the extension " + extension;
    }
    const std::string name = FreeImage_GetFormatFromFIF(format);
    if (!FreeImage_FIFSupportsWriting(format)) {
        return "FreeImage cannot write " + name + " files";
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(FImage);
    if (type == FIT_BITMAP) {
        return name + " cannot store " + std::to_string(FreeImage_GetBPP(FImage)) + "-bit images";
    }
    return name + " cannot store " + ImageTypeName(type) + " images";
}

const char* ImageTypeName(FREE_IMAGE_TYPE type) {
    switch (type) {
    case FIT_BITMAP:
        return "standard bitmap";
    case FIT_UINT16:
        return "16-bit unsigned integer";
    case FIT_INT16:
        return "16-bit signed integer";
    case FIT_UINT32:
        return "32-bit unsigned integer";
    case FIT_INT32:
        return "32-bit signed integer";
    case FIT_FLOAT:
        return "32-bit float";
    case FIT_DOUBLE:
        return "64-bit float";
    case FIT_COMPLEX:
        return "complex";
    case FIT_RGB16:
        return "16 bits a channel RGB";
    case FIT_RGBA16:
        return "16 bits a channel RGBA";
    case FIT_RGBF:
        return "float RGB";
    case FIT_RGBAF:
        return "float RGBA";
    default:
        return "unknown type";
    }
}

bool TFreeBitmap::ReplaceImage(FIBITMAP* newImage) {
    if (!newImage) {
        return false;
    }
    const bool handled = DoChanging(FImage, newImage);
    // Adopting the handle already held must not release it.
    if (!handled && IsValid() && FImage != newImage) {
        FreeImage_Unload(FImage);
    }
    FImage = newImage;
    DoChange();
    return true;
}

bool TFreeBitmap::Allocate(FREE_IMAGE_TYPE imageType, int width, int height, int bpp,
                           unsigned redMask, unsigned greenMask, unsigned blueMask) {
    if (FImage) {
        FreeImage_Unload(FImage);
    }
    FImage = FreeImage_Allocate(width, height, bpp, redMask, greenMask, blueMask);
    if (!FImage) {
        return false;
    }
    if (imageType == FIT_BITMAP && (bpp == 1 || bpp == 4 || bpp == 8)) {
        RGBQUAD* palette = FreeImage_GetPalette(FImage);
        const unsigned colors = FreeImage_GetColorsUsed(FImage);
        for (unsigned i = 0; i < colors; ++i) {
            const auto level = static_cast<BYTE>(i);
            palette[i].rgbBlue = level;
            palette[i].rgbGreen = level;
            palette[i].rgbRed = level;
        }
    }
    DoChange();
    return true;
}

bool TFreeBitmap::DoChanging(FIBITMAP*& oldImage, FIBITMAP*& newImage) {
    bool handled = false;
    if (oldImage != newImage && OnChanging) {
        OnChanging(this, oldImage, newImage, handled);
    }
    return handled;
}

void TFreeBitmap::DoChange() {
    if (OnChange) {
        OnChange(this);
    }
}

namespace {

// A standard bitmap StretchDIBits can read, made from image: image itself when it can be
// drawn as it is, else a new image. None when nothing can be shown.
FIBITMAP* MakeDisplayImage(FIBITMAP* image, bool useFileBackground, RGBQUAD* appBackgroundColor,
                           FIBITMAP* background) {
    // A large display image then faults in a few huge pages, not page by page.
    const TLargeBlockScope largeBlocks;
    FIBITMAP* shown = image;
    if (FreeImage_GetImageType(image) != FIT_BITMAP) {
        shown = CreateStandardImage(image);
    } else if (FreeImage_HasPixels(image) && !IsStretchableDIB(FreeImage_GetInfo(image))) {
        // Bit-field masks the stand-in cannot read: FreeImage's own reading of them beats
        // an empty pane.
        shown = FreeImage_GetBPP(image) == 32 || FreeImage_IsTransparent(image)
                    ? FreeImage_ConvertTo32Bits(image)
                    : FreeImage_ConvertTo24Bits(image);
    }
    if (shown && (FreeImage_HasBackgroundColor(shown) || FreeImage_IsTransparent(shown))) {
        // FreeImage composites only 8- and 32-bit images; any other shows as it is.
        if (FIBITMAP* composite =
                FreeImage_Composite(shown, useFileBackground, appBackgroundColor, background)) {
            if (shown != image) {
                FreeImage_Unload(shown);
            }
            shown = composite;
        }
    }
    return shown;
}

} // namespace

bool TFreeWinBitmap::TDisplayInputs::operator==(const TDisplayInputs& other) const {
    const auto sameColour = [](const RGBQUAD& a, const RGBQUAD& b) {
        return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
               a.rgbReserved == b.rgbReserved;
    };
    return image == other.image && useFileBackground == other.useFileBackground &&
           hasAppBackgroundColor == other.hasAppBackgroundColor &&
           (!hasAppBackgroundColor || sameColour(appBackgroundColor, other.appBackgroundColor)) &&
           background == other.background;
}

TFreeWinBitmap::TFreeWinBitmap(FREE_IMAGE_TYPE imageType, int width, int height, int bpp)
    : TFreeBitmap(imageType, width, height, bpp) {
    FDisplayImage = nullptr;
    FOwnsDisplayImage = false;
}

TFreeWinBitmap::~TFreeWinBitmap() {
    ReleaseDisplayImage();
}

void TFreeWinBitmap::Clear() {
    ReleaseDisplayImage();
    TFreeBitmap::Clear();
}

void TFreeWinBitmap::DoChange() {
    // Before the handlers run: one that repaints at once must not see the old display image.
    ReleaseDisplayImage();
    TFreeBitmap::DoChange();
}

void TFreeWinBitmap::ReleaseDisplayImage() {
    if (FOwnsDisplayImage) {
        FreeImage_Unload(FDisplayImage);
    }
    FDisplayImage = nullptr;
    FOwnsDisplayImage = false;
    FDisplayInputs.reset();
    FConverted = QImage();
    FConvertedBy.reset();
}

void TFreeWinBitmap::Draw(HDC dc, TRect rect) {
    DrawWithBackground(dc, rect, false, nullptr, nullptr);
}

void TFreeWinBitmap::DrawWithBackground(HDC dc, TRect rect, bool useFileBackground,
                                        RGBQUAD* appBackgroundColor, FIBITMAP* background) {
    if (!IsValid()) {
        return;
    }
    // Making the display image reads every pixel of the held image (a composite of a
    // 4096 x 4096 image takes a third of a second), while stretching it reads only what the
    // rectangle shows: it is made once for each state and kept between paints.
    TDisplayInputs inputs;
    inputs.image = FImage;
    inputs.useFileBackground = useFileBackground;
    inputs.hasAppBackgroundColor = appBackgroundColor != nullptr;
    if (appBackgroundColor) {
        inputs.appBackgroundColor = *appBackgroundColor;
    }
    inputs.background = background;
    if (FDisplayInputs != inputs) {
        ReleaseDisplayImage();
        FDisplayImage = MakeDisplayImage(FImage, useFileBackground, appBackgroundColor, background);
        FOwnsDisplayImage = FDisplayImage && FDisplayImage != FImage;
        FDisplayInputs = inputs;
    }

    FIBITMAP* shown = FDisplayImage;
    if (shown && dc) {
        const std::shared_ptr<const TColourTransform> transform =
            FTransforms.Get(ProfileBytes(FImage), HasGreyPixels(FImage), dc->DisplayProfile());
        if (transform) {
            if (!DrawConverted(dc, rect, transform)) {
                FillBackground(dc, rect);
            }
            return;
        }
    }
    SetStretchBltMode(dc, COLORONCOLOR);
    const int lines =
        shown
            ? StretchDIBits(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                            0, 0, static_cast<int>(FreeImage_GetWidth(shown)),
                            static_cast<int>(FreeImage_GetHeight(shown)), FreeImage_GetBits(shown),
                            FreeImage_GetInfo(shown), DIB_RGB_COLORS, SRCCOPY)
            : 0;
    // Whatever could not be shown must not leave the previous picture standing.
    if (lines == 0) {
        FillBackground(dc, rect);
    }
}

bool TFreeWinBitmap::DrawConverted(HDC dc, TRect rect,
                                   const std::shared_ptr<const TColourTransform>& transform) {
    SetStretchBltMode(dc, COLORONCOLOR);
    if (!dc->Painter().isActive()) {
        return false;
    }
    // The whole of the rectangle the surface holds, so that a partial repaint finds it made.
    const TStretchPlacement placement = PlaceStretch(dc, rect, true);
    if (placement.area.isEmpty()) {
        return true;
    }
    if (FConverted.isNull() || FConvertedBy != transform || !(FConvertedPlacement == placement)) {
        FIBITMAP* shown = FDisplayImage;
        QImage stretched =
            StretchDIBitsImage(placement, 0, 0, static_cast<int>(FreeImage_GetWidth(shown)),
                               static_cast<int>(FreeImage_GetHeight(shown)),
                               FreeImage_GetBits(shown), FreeImage_GetInfo(shown));
        if (stretched.isNull()) {
            FConverted = QImage();
            return false;
        }
        transform->Apply(stretched);
        FConverted = std::move(stretched);
        FConvertedPlacement = placement;
        FConvertedBy = transform;
    }
    DrawStretched(dc, placement, FConverted);
    return true;
}

QByteArray ProfileBytes(FIBITMAP* image) {
    const FIICCPROFILE* profile = image ? FreeImage_GetICCProfile(image) : nullptr;
    if (!profile || !profile->data || profile->size <= 0) {
        return {};
    }
    return QByteArray::fromRawData(static_cast<const char*>(profile->data),
                                   static_cast<qsizetype>(profile->size));
}

void DropForeignProfile(FIBITMAP* image) {
    const QByteArray profile = ProfileBytes(image);
    if (profile.isEmpty()) {
        return;
    }
    const TProfileSpace space = ProfileSpace(profile);
    const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(image);
    const bool fits = space == TProfileSpace::Rgb ||
                      (space == TProfileSpace::Grey && HasGreyPixels(image)) ||
                      (space == TProfileSpace::Cmyk && colour == FIC_CMYK);
    if (!fits) {
        FreeImage_DestroyICCProfile(image);
    }
}

bool HasGreyPixels(FIBITMAP* image) {
    const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(image);
    return colour == FIC_MINISBLACK || colour == FIC_MINISWHITE;
}

namespace {

// The colour of toneMapped, 24-bit, with the alpha of floats, an RGBAF image of its size.
FIBITMAP* WithFloatAlpha(FIBITMAP* toneMapped, FIBITMAP* floats) {
    if (!toneMapped) {
        return nullptr;
    }
    FIBITMAP* withAlpha = FreeImage_ConvertTo32Bits(toneMapped);
    FreeImage_Unload(toneMapped);
    if (!withAlpha) {
        return nullptr;
    }
    const unsigned width = FreeImage_GetWidth(floats);
    const unsigned height = FreeImage_GetHeight(floats);
    for (unsigned y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(floats, y));
        BYTE* to = FreeImage_GetScanLine(withAlpha, y);
        for (unsigned x = 0; x < width; ++x) {
            const float alpha = std::clamp(from[x].alpha, 0.0f, 1.0f);
            // A NaN is no alpha the file could mean: opaque, as the tone map shows it.
            to[4 * x + FI_RGBA_ALPHA] =
                std::isnan(from[x].alpha) ? 255 : static_cast<BYTE>(alpha * 255.0f + 0.5f);
        }
    }
    return withAlpha;
}

} // namespace

FIBITMAP* CreateStandardImage(FIBITMAP* image) {
    // FreeImage's conversions read the pixels of a header-only image without looking.
    if (!image || !FreeImage_HasPixels(image)) {
        return nullptr;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    if (type == FIT_BITMAP) {
        return nullptr;
    }
    if (type == FIT_COMPLEX) {
        FIBITMAP* magnitude = FreeImage_GetComplexChannel(image, FICC_MAG);
        if (!magnitude) {
            return nullptr;
        }
        FIBITMAP* standard = FreeImage_ConvertToStandardType(magnitude, TRUE);
        FreeImage_Unload(magnitude);
        return standard;
    }
    if (FIBITMAP* standard = FreeImage_ConvertToStandardType(image, TRUE)) {
        return standard;
    }
    switch (type) {
    case FIT_RGB16:
        return FreeImage_ConvertTo24Bits(image);
    case FIT_RGBA16:
        return FreeImage_ConvertTo32Bits(image);
    case FIT_RGBF:
        // Drago's operator is global (one pass, cost linear in the pixels, which matters as
        // every paint redoes it) and its defaults already apply the 2.2 display gamma that
        // linear radiance files need.
        return FreeImage_ToneMapping(image, FITMO_DRAGO03, 0, 0);
    case FIT_RGBAF:
        // The tone map gives colour alone; the alpha is the file's, and what is transparent
        // shows so, as in a 16-bit RGBA image.
        return WithFloatAlpha(FreeImage_ToneMapping(image, FITMO_DRAGO03, 0, 0), image);
    default:
        return nullptr;
    }
}
