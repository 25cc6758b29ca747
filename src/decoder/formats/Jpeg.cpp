// Decoder process: what is special about JPEG files.
#include "Homes.h"

#include "Exif.h"

namespace {

// As the loader parsed it from the EXIF block. Not JPEG_EXIFROTATE: the loader's own turn
// drops the image's profile, and with it the mark that its pixels are CMYK, so JPEGs are
// turned by the same rule as the rest.
TOrientation Orientation(FIBITMAP* loaded, const TFileBytes&) {
    const uint16_t orientation = ParsedOrientation(loaded);
    return {orientation, orientation};
}

} // namespace

const TFormatHooks JpegHooks{
    .cmykLoadFlag = JPEG_CMYK,
    .orientation = Orientation,
};
