#pragma once

#include "ColourTransform.h"
#include "DecoderOpen.h"
#include "DeviceContext.h"
#include "SaveProcess.h"

#include <FreeImage.h>
#include <QMetaType>
#include <functional>
#include <optional>
#include <string>

class TFreeObject {
public:
    virtual ~TFreeObject() = default;
    virtual bool IsValid() const;
};

// Handlers may be empty; they are tested before every call.
using TNotifyEvent = std::function<void(TFreeObject* sender)>;
// oldImage refers to the holder's own field: writing through it changes the held handle.
// Setting handled to true hands the old image over to the handler.
using TFreeImageChangingEvent = std::function<void(TFreeObject* sender, FIBITMAP*& oldImage,
                                                   FIBITMAP*& newImage, bool& handled)>;

Q_DECLARE_METATYPE(TLoadOutcome)

// The only owner of one FreeImage image.
class TFreeBitmap : public TFreeObject {
public:
    explicit TFreeBitmap(FREE_IMAGE_TYPE imageType = FIT_BITMAP, int width = 0, int height = 0,
                         int bpp = 0);
    ~TFreeBitmap() override;
    TFreeBitmap(const TFreeBitmap&) = delete;
    TFreeBitmap& operator=(const TFreeBitmap&) = delete;

    bool IsValid() const override;
    virtual void Clear();

    // The file is read in a separate, limited decoder process; one that crashes or hits a
    // limit counts as a damaged file of a known format. Images without pixels
    // (FIF_LOAD_NOPIXELS) cannot come back from it and fail to load. The image is the one
    // FreeImage_Load gives.
    bool LoadFromFile(const std::string& fileName, int flags = 0);
    // The same, with what the request asks beyond FreeImage's flags, such as a photo turned
    // upright.
    bool LoadFromFile(const std::string& fileName, const TLoadRequest& request);
    // Ends a load read elsewhere (see TFreeBitmapLoader) as LoadFromFile ends its own: the
    // same holder state, events and result. A cancelled read changes no image and fires no
    // event. With keepOnFailure, a load that gives no image leaves the holder as a cancelled
    // one does, but for the outcome: for a window, whose image may be the only copy of the
    // user's work.
    bool FinishLoad(TDecodeResult decoded, bool keepOnFailure = false);
    // How the last load ended; Loaded before any.
    const TLoadOutcome& LastLoadOutcome() const { return FLastLoad; }
    // Writes through a temporary file in the target's folder, so a failed save never
    // leaves a damaged file behind.
    bool SaveToFile(const std::string& fileName, int flags = 0);
    // The same, but the image is written by a process of its own that control can cancel
    // (SaveProcess.h): a cancelled save leaves the target as it was, and no file behind.
    bool SaveToFile(const std::string& fileName, int flags, TSaveControl& control);
    // Whether the last SaveToFile failed because it was cancelled.
    bool LastSaveCancelled() const { return FLastSaveCancelled; }
    // Why the last SaveToFile failed, in words for the user: "PNG cannot store 32-bit float
    // images", "Permission denied". Empty after one that succeeded, and before any.
    const std::string& LastSaveError() const { return FLastSaveError; }
    bool CanSave(FREE_IMAGE_FORMAT format) const;

    // Takes ownership of newImage. None is refused. Given the handle already held, it
    // releases nothing, keeps the handle and still reports a change (the pixels may
    // have been edited in place). That is how an edit in place must be reported: what is
    // made from the image for showing it is kept until a change is reported.
    virtual bool ReplaceImage(FIBITMAP* newImage);
    bool Allocate(FREE_IMAGE_TYPE imageType, int width, int height, int bpp, unsigned redMask = 0,
                  unsigned greenMask = 0, unsigned blueMask = 0);

    FIBITMAP* Image() const { return FImage; }
    void SetImage(FIBITMAP* value) { ReplaceImage(value); }

protected:
    virtual bool DoChanging(FIBITMAP*& oldImage, FIBITMAP*& newImage);
    virtual void DoChange();

    FIBITMAP* FImage = nullptr;

private:
    std::string CannotSaveReason(FREE_IMAGE_FORMAT format, const std::string& fileName) const;
    bool Save(const std::string& fileName, int flags, TSaveControl* control);

    TLoadOutcome FLastLoad;
    std::string FLastSaveError;
    bool FLastSaveCancelled = false;

public:
    TNotifyEvent OnChange;
    TFreeImageChangingEvent OnChanging;
};

// Adds drawing onto a device context, stretched to a rectangle.
//
// Colours are drawn as the image's ICC profile means them (sRGB without one) on the device
// context's display profile: what the rectangle shows after the stretch is converted, and kept
// for the same image, placement and profiles. Where nothing needs converting (see
// TColourTransform::Make) the pixels are stretched onto the surface as they are.
//
// An image that cannot be stretched as it is (transparent, with a background colour, not
// a standard bitmap, or of a layout StretchDIBits cannot read) is shown through a display image
// made from it. That image is made once and kept between draws: until the next change is reported
// (DoChange: loads, ReplaceImage, Clear...) or a draw passes other background choices. Pixels
// edited in place through Image() must therefore be reported, with ReplaceImage(Image()), or the
// old display image keeps showing.
class TFreeWinBitmap : public TFreeBitmap {
public:
    explicit TFreeWinBitmap(FREE_IMAGE_TYPE imageType = FIT_BITMAP, int width = 0, int height = 0,
                            int bpp = 0);
    ~TFreeWinBitmap() override;

    void Clear() override;

    void Draw(HDC dc, TRect rect);
    // The colour behind appBackgroundColor counts by value, the background image by handle.
    void DrawWithBackground(HDC dc, TRect rect, bool useFileBackground = false,
                            RGBQUAD* appBackgroundColor = nullptr, FIBITMAP* background = nullptr);

protected:
    void DoChange() override;

    // The image drawn: the held image itself (not owned) or one made from it (owned).
    bool FOwnsDisplayImage = false;
    FIBITMAP* FDisplayImage = nullptr;

private:
    // What FDisplayImage was made from.
    struct TDisplayInputs {
        FIBITMAP* image = nullptr;
        bool useFileBackground = false;
        bool hasAppBackgroundColor = false;
        RGBQUAD appBackgroundColor{};
        FIBITMAP* background = nullptr;

        bool operator==(const TDisplayInputs& other) const;
    };

    void ReleaseDisplayImage();
    // Draws the display image converted by transform; false when it cannot be read.
    bool DrawConverted(HDC dc, TRect rect,
                       const std::shared_ptr<const TColourTransform>& transform);

    // None while no display image is made for the current state.
    std::optional<TDisplayInputs> FDisplayInputs;
    TColourTransformCache FTransforms;
    // The last converted stretch, and what it was made for.
    QImage FConverted;
    TStretchPlacement FConvertedPlacement;
    std::shared_ptr<const TColourTransform> FConvertedBy;
};

// The image's ICC profile, without copying it: valid while the image and its profile are.
// Empty when it has none.
QByteArray ProfileBytes(FIBITMAP* image);

// Removes a profile that cannot describe the image's pixels, or that lcms2 cannot open: FreeImage
// leaves a CMYK file's profile on the RGB pixels it makes of it, and writers then refuse it.
void DropForeignProfile(FIBITMAP* image);

// Whether a grey ICC profile can describe the image's pixels.
bool HasGreyPixels(FIBITMAP* image);

// An image type in words for the user: "standard bitmap", "16 bits a channel RGB",
// "32-bit float".
const char* ImageTypeName(FREE_IMAGE_TYPE type);

// Makes a new standard bitmap that shows a non-standard image: complex images by their
// magnitude, other sample types linearly scaled, 16-bit-a-channel RGB(A) through the
// 24/32-bit conversion, float RGB(A) tone mapped. Returns none for a standard bitmap or
// when no image can be made. The caller owns the result.
FIBITMAP* CreateStandardImage(FIBITMAP* image);
