// The decoder, which runs the hooks on the file it reads, and the program, which asks only
// the bounds: what is special about each format beyond what FreeImage's loader does. Each
// format family has one home (Tiff.cpp, Jpeg.cpp, ...) that fills in its hooks; the table in
// FormatHooks.cpp names the home of each format. The file is hostile: no hook trusts it.
#pragma once

#include "Animation.h"
#include "FileBytes.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

#include <cstdint>
#include <optional>

// How the stored rows are to be turned to show the picture upright, as the EXIF orientation
// has it (1 to 8, 0 where the file says nothing usable).
struct TOrientation {
    // What the file says.
    uint16_t file = 0;
    // What is still to be done to the image its loader gave.
    uint16_t left = 0;
};

// What a format's own reader read of a file.
struct TOwnRead {
    TFreeImagePtr image;
    // The alpha of a CMYK image, which FreeImage's images of CMYK pixels have no room for,
    // as TFormatHooks::cmykAlpha gives it; none where there is no alpha.
    TFreeImagePtr cmykAlpha;
    // Grey pixels with alpha, which FreeImage has no type for, held in an RGBA image.
    bool greyWithAlpha = false;
};

// A reader of the format's own, for files FreeImage's loader gets wrong or cannot read: a
// well-kept library's, or the decoder's where the format is simple. It runs in the decoder as
// FreeImage's loaders do, under the same lock-down and allowances.
struct TOwnReader {
    // Its name, as the status bar tells it ("libtiff").
    const char* name = nullptr;
    // The file's first image, as FreeImage would give it were it right; with headerOnly, an
    // image without pixels (FreeImage_AllocateHeaderT) of the layout it would have, read
    // from the header alone. No image when it cannot read the file.
    TOwnRead (*read)(const TFileBytes& file, bool headerOnly) = nullptr;
    // Whether FreeImage's loader gives this file's picture otherwise than the file means it,
    // where this reader reads it right: it is then read so first, when the request asks for
    // the file's pixels (AskFilePixels). None: only ever a second try.
    bool (*readsBetter)(const TFileBytes& file) = nullptr;
    // Whether what it reads is the file without metadata the loader could not read, which
    // the status bar then says (FactMetadataLeftOut).
    bool leavesOutMetadata = false;
};

// The frame a file places its image in where the picture is not the image stored, as an
// OpenEXR display window frames the data window: the picture is the frame, the image's pixels
// at their place in it and the rest transparent; what lies outside the frame is cut off.
struct TFrame {
    // The image the loader gives, which the frame was read for.
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Where the image's top left pixel lies in the frame, from the frame's top left; outside
    // it too, on either side.
    int64_t left = 0;
    int64_t top = 0;
};

struct TFormatHooks {
    // Pixels one byte of a file of this format can carry at most, with a wide margin; 0
    // where no bound holds. Uniform 8192 x 8192 images, the best case of each codec,
    // measured (tests/decoder/formats/measure-claim-ratio.sh), in pixels per byte: 1-bit PNG
    // 8100 (deflate stops at 1032:1, so 8256 at most), LZW GIF 1500, RLE TGA/PSD/PCX/HDR/SGI
    // under 100. Where there is no such ceiling a uniform image costs a few hundred bytes
    // whatever its size, so its ratio grows with the image: arithmetic-coded JPEG 125 bytes
    // at 8192 x 8192 and at 16384 x 16384 (8.6 million pixels a byte at 2^30 pixels), LERC,
    // JBIG or WebP in TIFF 230 to 380 bytes, and an RLE BMP may end all its rows with one
    // code. A claim those can make is no sign of a damaged file.
    uint64_t maxPixelsPerByte = 0;
    // Whether its loader reads the whole file before it decodes any of it, as the positions
    // it reads show (OpenJPEG; FreeImage's WebP, MNG and JNG loaders, which read the file
    // into memory first): how far it has read then says nothing of how far the load has got,
    // so an open of such a file shows that it is busy, and no measure.
    bool readsAllFirst = false;
    // The load flag that keeps CMYK pixels as they are stored; 0 for none. Only for this
    // format: these flags mean other things elsewhere (JPEG_CMYK is RAW_HALFSIZE).
    int cmykLoadFlag = 0;
    // Pages or frames in the file, counted from its start up to bound and no further: bound
    // means at least bound. None: one.
    uint32_t (*countPages)(const TFileBytes& file, uint32_t bound) = nullptr;
    // What makes page, one of those counted and not the first, the file's first: the file's
    // bytes at the start that say where its first page lies, as they would say it of page.
    // Read so by the loader, the header reads, every hook and the own reader alike, the page
    // is loaded as a first page is, and the pages before it are not read. Nothing where page
    // cannot be found after all. None: the file's pages are not loaded one at a time (a GIF's
    // frames are an animation's), and only the first is shown.
    std::optional<TOverlay> (*pageStart)(const TFileBytes& file, uint32_t page) = nullptr;
    // The orientation of the image loaded from the file. None: never turned.
    TOrientation (*orientation)(FIBITMAP* loaded, const TFileBytes& file) = nullptr;
    // Whether the loader, given cmykLoadFlag, gives this file's cyan and yellow swapped.
    bool (*cmykChannelsSwapped)(const TFileBytes& file) = nullptr;
    // Whether the file's image is of CMYK pixels, which the loader, given cmykLoadFlag, gives
    // as stored but marks CMYK only by the flag of a profile: without one they would pass for
    // RGB and alpha. None: the loader marks them itself.
    bool (*cmykUnmarked)(const TFileBytes& file) = nullptr;
    // The alpha of the CMYK image read from the file, which FreeImage's images of CMYK pixels
    // have no room for: an image of its own, of the CMYK image's width and height, 8-bit grey
    // for 8-bit samples and FIT_UINT16 for 16-bit ones, its rows bottom-up as FreeImage's. Run
    // with AskManagedCmyk on the image the loader, given cmykLoadFlag, or the format's own
    // reader gave, which it may also mend to match (colours divided back by an associated
    // alpha). None where the file gives the image no alpha.
    TFreeImagePtr (*cmykAlpha)(FIBITMAP* read, const TFileBytes& file) = nullptr;
    // Gives the loaded image the profile its file holds where the loader left it out.
    void (*attachProfile)(FIBITMAP* loaded, const TFileBytes& file) = nullptr;
    // Mends pixels the loader gives otherwise than the file means them, before anything else
    // is done to the image, when the request asks for the file's pixels (AskFilePixels): in
    // place, or with an image made anew in its place.
    void (*mendPixels)(TFreeImagePtr& loaded, const TFileBytes& file) = nullptr;
    // The frame the file places its image in, from its header; none where the image is the
    // whole picture. Used when the request asks for the file's pixels (AskFilePixels), for
    // the layout declared and for the image sent alike, where the loader's header read gives
    // the image the frame was read for.
    std::optional<TFrame> (*frame)(const TFileBytes& file) = nullptr;
    // Whether a message of the loader's says its load failed for want of memory, where the
    // allocation refused is one this process's heap does not see: the load then ends as one
    // that needed more memory than allowed, not as a damaged file.
    bool (*saysOutOfMemory)(const char* message) = nullptr;
    // The image without pixels (ImageWithoutPixels) that the loader's header-only read
    // gives with flags, read here from the file's own header, for a format whose loader
    // decodes much or all of the file for that read. None where the header says nothing the
    // loader would take: the load then tells.
    TFreeImagePtr (*readHeader)(const TFileBytes& file, int flags) = nullptr;
    // The format's own reader; none where FreeImage's is the only one.
    TOwnReader ownReader = {};
    // The file's frames, of an animation or of a still picture alike (one frame), read
    // over file, which must outlive them; none where the file holds none that can be read,
    // or claims a canvas it could not fill (ClaimFitsFile). None: the format has no frames.
    std::unique_ptr<TAnimation> (*openAnimation)(const TFileBytes& file) = nullptr;
};

// The hooks of format; those of a format with nothing special, for any other.
const TFormatHooks& FormatHooks(FREE_IMAGE_FORMAT format);

// Whether a file of format and fileBytes could hold pixels (maxPixelsPerByte): what both the
// decoder and the program take of a header's word.
bool ClaimFitsFile(FREE_IMAGE_FORMAT format, uint64_t pixels, uint64_t fileBytes);

// The largest maxPixelsPerByte of any format.
uint64_t MaxPixelsPerByteOfAnyFormat();

// Pages or frames in a file of format (countPages): 1 for a format of one page, or when the
// file says nothing usable.
uint32_t CountPages(FREE_IMAGE_FORMAT format, const TFileBytes& file, uint32_t bound);

// Whether the pages of a file of format are loaded one at a time (pageStart).
bool IsPaged(FREE_IMAGE_FORMAT format);

// The frames of a file of format (openAnimation); none where it has none.
std::unique_ptr<TAnimation> OpenAnimation(FREE_IMAGE_FORMAT format, const TFileBytes& file);
