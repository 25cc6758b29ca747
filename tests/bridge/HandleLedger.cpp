/*
 * Keeps count of the FreeImage images made and released in the test binary. Each wrapper of a call
 * that makes an image hands its result to Record, and the wrapper of FreeImage_Unload takes the
 * handle out again or counts it as stray. Tests compare the totals from before and after a copy.
 * While an OutOfMemory object lives, one shared flag makes the first kind of wrapper return null
 * without calling FreeImage.
 */
#include "HandleLedger.h"

namespace {

// The wrappers share these four variables without a lock, so wrapped calls must not overlap in
// different threads.
std::set<FIBITMAP*> live;
int made = 0;
int stray = 0;
bool outOfMemory = false;

FIBITMAP* Record(FIBITMAP* image) {
    // A null result passes through uncounted, so Made() tells how many images came into being, not
    // how many calls were tried.
    if (image) {
        live.insert(image);
        ++made;
    }
    return image;
}

} // namespace

// Returns a copy, which a test can keep as a snapshot while the set itself goes on changing.
std::set<FIBITMAP*> HandleLedger::Live() {
    return live;
}
int HandleLedger::Made() {
    return made;
}
int HandleLedger::StrayReleases() {
    return stray;
}

HandleLedger::OutOfMemory::OutOfMemory() {
    outOfMemory = true;
}
// Clears the flag whatever it was before, so two of these must not overlap: the first to end would
// let images be made again.
HandleLedger::OutOfMemory::~OutOfMemory() {
    outOfMemory = false;
}

// NOLINTBEGIN: the names are fixed by the linker's --wrap option.
#define PIXMELD_WRAP(name, params, args)                                                           \
    extern "C" FIBITMAP* __real_FreeImage_##name params;                                           \
    extern "C" FIBITMAP* __wrap_FreeImage_##name params {                                          \
        return outOfMemory ? nullptr : Record(__real_FreeImage_##name args);                       \
    }

// With C linkage the linker matches names only, so each parameter list has to agree with
// FreeImage's own declaration.
PIXMELD_WRAP(Allocate, (int w, int h, int bpp, unsigned r, unsigned g, unsigned b),
             (w, h, bpp, r, g, b))
PIXMELD_WRAP(AllocateT,
             (FREE_IMAGE_TYPE t, int w, int h, int bpp, unsigned r, unsigned g, unsigned b),
             (t, w, h, bpp, r, g, b))
PIXMELD_WRAP(AllocateEx,
             (int w, int h, int bpp, const RGBQUAD* c, int o, const RGBQUAD* p, unsigned r,
              unsigned g, unsigned b),
             (w, h, bpp, c, o, p, r, g, b))
PIXMELD_WRAP(AllocateExT,
             (FREE_IMAGE_TYPE t, int w, int h, int bpp, const void* c, int o, const RGBQUAD* p,
              unsigned r, unsigned g, unsigned b),
             (t, w, h, bpp, c, o, p, r, g, b))
PIXMELD_WRAP(Load, (FREE_IMAGE_FORMAT fif, const char* name, int flags), (fif, name, flags))
PIXMELD_WRAP(Clone, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertTo4Bits, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertTo8Bits, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToGreyscale, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertTo16Bits555, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertTo16Bits565, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertTo24Bits, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertTo32Bits, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToFloat, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToRGBF, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToRGBAF, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToUINT16, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToRGB16, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToRGBA16, (FIBITMAP * d), (d))
PIXMELD_WRAP(ConvertToStandardType, (FIBITMAP * d, BOOL linear), (d, linear))
PIXMELD_WRAP(ConvertToType, (FIBITMAP * d, FREE_IMAGE_TYPE t, BOOL linear), (d, t, linear))
PIXMELD_WRAP(ToneMapping, (FIBITMAP * d, FREE_IMAGE_TMO tmo, double a, double b), (d, tmo, a, b))
PIXMELD_WRAP(TmoDrago03, (FIBITMAP * d, double a, double b), (d, a, b))
PIXMELD_WRAP(TmoReinhard05, (FIBITMAP * d, double a, double b), (d, a, b))
PIXMELD_WRAP(TmoReinhard05Ex, (FIBITMAP * d, double a, double b, double c, double e),
             (d, a, b, c, e))
PIXMELD_WRAP(TmoFattal02, (FIBITMAP * d, double a, double b), (d, a, b))
PIXMELD_WRAP(GetChannel, (FIBITMAP * d, FREE_IMAGE_COLOR_CHANNEL c), (d, c))
PIXMELD_WRAP(GetComplexChannel, (FIBITMAP * d, FREE_IMAGE_COLOR_CHANNEL c), (d, c))
PIXMELD_WRAP(Copy, (FIBITMAP * d, int l, int t, int r, int b), (d, l, t, r, b))
PIXMELD_WRAP(Composite, (FIBITMAP * fg, BOOL file, RGBQUAD* app, FIBITMAP* bg), (fg, file, app, bg))
PIXMELD_WRAP(Rescale, (FIBITMAP * d, int w, int h, FREE_IMAGE_FILTER f), (d, w, h, f))

extern "C" void __real_FreeImage_Unload(FIBITMAP* image);
extern "C" void __wrap_FreeImage_Unload(FIBITMAP* image) {
    // erase returns 0 for a handle that is not in the set. Null is not counted, and the flag is
    // not read, so releases work during a simulated shortage too.
    if (image && live.erase(image) == 0) {
        ++stray;
    }
    __real_FreeImage_Unload(image);
}
// NOLINTEND
