// The decoder and the program; the table of each format's home.
#include "FormatHooks.h"

#include "Homes.h"

#include <algorithm>
#include <iterator>

namespace {

struct TEntry {
    FREE_IMAGE_FORMAT format;
    const TFormatHooks* hooks;
};

// Searched from the front, so a format's first entry counts. Several formats may point to one
// home's hooks, as FIF_J2K and FIF_JP2 do.
const TEntry Table[] = {
    {FIF_TIFF, &TiffHooks},    {FIF_JPEG, &JpegHooks},    {FIF_PNG, &PngHooks},
    {FIF_WEBP, &WebPHooks},    {FIF_GIF, &GifHooks},      {FIF_ICO, &IcoHooks},
    {FIF_PSD, &PsdHooks},      {FIF_PBM, &PlainHooks},    {FIF_PBMRAW, &PlainHooks},
    {FIF_PGM, &PlainHooks},    {FIF_PGMRAW, &PlainHooks}, {FIF_PPM, &PlainHooks},
    {FIF_PPMRAW, &PlainHooks}, {FIF_PFM, &PfmHooks},      {FIF_TARGA, &PlainHooks},
    {FIF_PCX, &PlainHooks},    {FIF_HDR, &PlainHooks},    {FIF_RAS, &PlainHooks},
    {FIF_CUT, &PlainHooks},    {FIF_XPM, &XpmHooks},      {FIF_PCD, &PlainHooks},
    {FIF_J2K, &Jpeg2000Hooks}, {FIF_JP2, &Jpeg2000Hooks}, {FIF_MNG, &MngHooks},
    {FIF_JNG, &MngHooks},      {FIF_SGI, &SgiHooks},      {FIF_EXR, &ExrHooks},
    {FIF_BMP, &BmpHooks},
};

// All defaults: no bound and no hooks. It is handed out by reference, so it must outlive every
// call.
const TFormatHooks NothingSpecial{};

} // namespace

const TFormatHooks& FormatHooks(FREE_IMAGE_FORMAT format) {
    const auto* found =
        std::find_if(std::begin(Table), std::end(Table),
                     [format](const TEntry& entry) { return entry.format == format; });
    return found == std::end(Table) ? NothingSpecial : *found->hooks;
}

bool ClaimFitsFile(FREE_IMAGE_FORMAT format, uint64_t pixels, uint64_t fileBytes) {
    const uint64_t bound = FormatHooks(format).maxPixelsPerByte;
    // Dividing avoids the overflow that bound times fileBytes could give, and an empty file counts
    // as one byte. With a bound of 8192, a file of 100 bytes may claim 819199 pixels but not
    // 819200.
    return bound == 0 || pixels / std::max<uint64_t>(fileBytes, 1) < bound;
}

uint64_t MaxPixelsPerByteOfAnyFormat() {
    uint64_t most = 0;
    // A format without a bound holds 0, which never raises the maximum, so the result does not
    // limit such formats.
    for (const TEntry& entry : Table)
        most = std::max(most, entry.hooks->maxPixelsPerByte);
    return most;
}

uint32_t CountPages(FREE_IMAGE_FORMAT format, const TFileBytes& file, uint32_t bound) {
    const TFormatHooks& hooks = FormatHooks(format);
    const uint32_t count = hooks.countPages ? hooks.countPages(file, bound) : 1;
    // A hook may count 0, as GIF's does when no image block follows the header; that becomes 1
    // too.
    return count > 1 ? count : 1;
}

bool IsPaged(FREE_IMAGE_FORMAT format) {
    // Having countPages is not enough: GIF counts its frames but sets no pageStart, so it is not
    // paged.
    return FormatHooks(format).pageStart != nullptr;
}

std::unique_ptr<TAnimation> OpenAnimation(FREE_IMAGE_FORMAT format, const TFileBytes& file) {
    const auto open = FormatHooks(format).openAnimation;
    return open ? open(file) : nullptr;
}
