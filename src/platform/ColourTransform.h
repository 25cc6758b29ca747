#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

// An ICC profile's colour space, as far as drawing cares.
enum class TProfileSpace { None, Rgb, Grey, Cmyk, Other };

// What lcms2 makes of a profile's bytes; None when it cannot open them.
TProfileSpace ProfileSpace(const QByteArray& profile);

// The profile's own name ("Adobe RGB (1998)"), cleaned for showing: no control or
// formatting characters, at most 64 characters. Empty when it has none or cannot be opened.
QString ProfileName(const QByteArray& profile);

// Whether the profile draws as sRGB does: an RGB profile that lcms2 maps onto its built-in
// sRGB within one level a channel, for every colour of a grid through the cube and every grey.
// No profile counts as sRGB.
bool CountsAsSrgb(const QByteArray& profile);

// Converts drawn pixels from an image's profile to the display's, through lcms2.
//
// Intent: perceptual. For photographs it is the mapping the profile's maker chose for fitting
// one gamut into another; matrix profiles, the most common, carry no perceptual table and lcms2
// then uses relative colorimetric, which keeps in-gamut colours as they are.
class TColourTransform {
public:
    // None where nothing needs converting: both sides count as sRGB. A source that cannot be
    // opened, or whose colour space is not the pixels' (grey is taken only for grey pixels),
    // counts as sRGB; so does a display profile that is not an RGB one.
    static std::shared_ptr<const TColourTransform> Make(const QByteArray& source, bool greyPixels,
                                                        const QByteArray& display);
    ~TColourTransform();
    TColourTransform(const TColourTransform&) = delete;
    TColourTransform& operator=(const TColourTransform&) = delete;

    // Converts an image of Format_RGB32 in place; the fourth byte stays as it was.
    void Apply(QImage& image) const;

private:
    explicit TColourTransform(void* handle) : FHandle(handle) {}
    void* FHandle;
};

// The transform for the last source and display asked, kept: making one opens both profiles
// and costs far more than a paint of a pane.
class TColourTransformCache {
public:
    std::shared_ptr<const TColourTransform> Get(const QByteArray& source, bool greyPixels,
                                                const QByteArray& display);

private:
    bool FValid = false;
    QByteArray FSource;
    bool FGreyPixels = false;
    QByteArray FDisplay;
    std::shared_ptr<const TColourTransform> FTransform;
};
