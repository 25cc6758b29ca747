/*
 * Keeps account of the FreeImage images that a test binary makes and releases. The linker sends
 * each wrapped call to a __wrap_ function here, which calls the __real_ one and enters a new image
 * in the book. The wrapped Unload strikes the handle out again, or notes a fault if it is not in
 * the book. The query functions read that one shared book, and OutOfMemory switches the making
 * functions to failure.
 */
#include "HandleLedger.h"

#include <map>
#include <sstream>

namespace {

struct Book {
    std::set<FIBITMAP*> live;
    std::map<std::string, int> made;
    int released = 0;
    std::vector<std::string> faults;
};

// Built on first use, so a wrapped call made while other static objects are being initialised
// already finds a finished book.
Book& book() {
    static Book instance;
    return instance;
}

// Kept outside the book, so Reset() does not end a simulated shortage.
bool outOfMemory = false;

// A null result is passed through without being counted, so Made() covers successes only.
FIBITMAP* Record(const char* function, FIBITMAP* image) {
    if (image) {
        book().live.insert(image);
        ++book().made[function];
    }
    return image;
}

} // namespace

namespace HandleLedger {

void Reset() {
    // Handles still alive are forgotten as well. Releasing one of them later counts as a fault and
    // does not free it, so images should be released before a reset.
    book() = Book{};
}

std::set<FIBITMAP*> Live() {
    return book().live;
}

bool IsLive(FIBITMAP* image) {
    return book().live.count(image) != 0;
}

int Made() {
    int total = 0;
    for (const auto& [function, count] : book().made) {
        total += count;
    }
    return total;
}

int Made(const std::string& function) {
    const auto found = book().made.find(function);
    // Looks up with find, since operator[] would add an entry for a name that was merely asked
    // about.
    return found == book().made.end() ? 0 : found->second;
}

int Released() {
    return book().released;
}

std::vector<std::string> Faults() {
    return book().faults;
}

int StrayReleases() {
    return static_cast<int>(book().faults.size());
}

OutOfMemory::OutOfMemory() {
    // A plain flag, not a depth: with two such objects alive, the first one destroyed ends the
    // shortage for both.
    outOfMemory = true;
}

OutOfMemory::~OutOfMemory() {
    outOfMemory = false;
}

} // namespace HandleLedger

// NOLINTBEGIN: the names are fixed by the linker's --wrap option.
#define PIXMELD_WRAP(name, params, args)                                                           \
    extern "C" FIBITMAP* __real_FreeImage_##name params;                                           \
    extern "C" FIBITMAP* __wrap_FreeImage_##name params {                                          \
        return outOfMemory ? nullptr : Record(#name, __real_FreeImage_##name args);                \
    }

// Each entry needs a matching --wrap option at link time, otherwise its __real_ symbol stays
// unresolved. The first argument, without the FreeImage_ prefix, is also the key for Made().
// During a simulated shortage the real function is not called at all.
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
    // Releasing null is neither a release nor a fault.
    if (!image) {
        return;
    }
    // Striking the handle out comes before the real release. It also keeps the book right when
    // FreeImage later hands out the same address for a new image.
    if (book().live.erase(image) == 0) {
        std::ostringstream fault;
        fault << "release of a handle not alive: " << image;
        book().faults.push_back(fault.str());
        return;
    }
    ++book().released;
    __real_FreeImage_Unload(image);
}
// NOLINTEND
